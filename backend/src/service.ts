// What the server needs of each service: its routes and how it words its own errors.
import type { RequestContext, Route } from "./http/router.ts";

export interface Service {
  /** The path prefix the service answers under. */
  prefix: string;
  routes: Route[];
  /** Answers a failure thrown by a handler (or a request no route takes) in the service's form. */
  fail(ctx: RequestContext, error: unknown): void;
  notFound(ctx: RequestContext): void;
}
