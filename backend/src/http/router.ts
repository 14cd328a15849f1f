// Routes of one service: method, a path pattern whose groups are the route's parameters, and
// the handler.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { RequestRecord } from "./requestLog.ts";

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  /** For the query only: its path is normalised. */
  url: URL;
  /** The path exactly as the client sent it. */
  path: string;
  /** The pattern's groups, still percent-encoded. */
  params: string[];
  record: RequestRecord | undefined;
}

export type Handler = (ctx: RequestContext) => Promise<void> | void;

export interface Route {
  method: string;
  pattern: RegExp;
  handler: Handler;
}

export function route(method: string, pattern: RegExp, handler: Handler): Route {
  return { method, pattern, handler };
}

export type RouteMatch = { route: Route; params: string[] } | "wrong-method" | null;

export function matchRoute(routes: readonly Route[], method: string, pathname: string): RouteMatch {
  let pathMatched = false;
  for (const r of routes) {
    const m = r.pattern.exec(pathname);
    if (!m) continue;
    if (r.method !== method) {
      pathMatched = true;
      continue;
    }
    return { route: r, params: m.slice(1).map((p) => p ?? "") };
  }
  return pathMatched ? "wrong-method" : null;
}
