// The two HTTP servers: the hosted backend (sign-in and storage) and the maker's web. Each
// request gets the CORS grant, is logged and may meet a scenario's fault in test mode (refused
// before it is handled, or its reply held or lost after), then goes to its route; a handler's failure is answered in its service's error form and never ends the
// server.
import http, { type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { applyCors } from "./http/cors.ts";
import type { HeldReplies } from "./http/heldReplies.ts";
import { sendJson } from "./http/reply.ts";
import type { RequestLog } from "./http/requestLog.ts";
import { matchRoute, type RequestContext } from "./http/router.ts";
import type { Scenario } from "./scenario.ts";
import type { Service } from "./service.ts";

export interface ServerOptions {
  name: "auth" | "web";
  services: Service[];
  corsOrigins: string[];
  testMode: boolean;
  log: RequestLog;
  scenario: Scenario;
  heldReplies: HeldReplies;
}

function headersOf(req: IncomingMessage): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(req.headers)) if (v !== undefined) out[k] = Array.isArray(v) ? v.join(", ") : v;
  return out;
}

export function createServer(options: ServerOptions) {
  const hanging = new Set<ServerResponse>();

  function answerFault(res: ServerResponse, fault: NonNullable<ReturnType<Scenario["takeFault"]>>): void {
    if (fault.hang) {
      hanging.add(res);
      res.on("close", () => hanging.delete(res));
      return;
    }
    const status = fault.status ?? 500;
    if (typeof fault.body === "string") {
      res.writeHead(status, { "Content-Type": fault.contentType ?? "text/plain; charset=utf-8" });
      res.end(fault.body);
    } else if (fault.body === undefined) {
      res.writeHead(status, { "Content-Length": 0 });
      res.end();
    } else sendJson(res, status, fault.body, fault.contentType ? { "Content-Type": fault.contentType } : {});
  }

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    let url: URL;
    // Routes see the path as sent: the URL parser would fold "%2e%2e" and "/../" segments away,
    // and object names must be judged as the client wrote them.
    const pathname = (req.url ?? "/").split("?")[0]!;
    try {
      if (!pathname.startsWith("/")) throw new Error("not a path");
      url = new URL(req.url ?? "/", "http://localhost");
    } catch {
      res.writeHead(400, { "Content-Length": 0 });
      res.end();
      return;
    }
    if (applyCors(req, res, options.corsOrigins)) return;
    const method = req.method ?? "GET";
    const control = pathname.startsWith("/__control/");
    const record =
      options.testMode && !control
        ? options.log.add({ service: options.name, method, path: pathname + url.search, headers: headersOf(req), body: null, bodyBytes: 0 })
        : undefined;
    if (options.testMode && !control) {
      const fault = options.scenario.takeFault(method, pathname);
      if (fault) {
        req.resume();
        answerFault(res, fault);
        return;
      }
      const replyFault = options.scenario.takeReplyFault(method, pathname);
      if (replyFault) options.heldReplies.intercept(res, replyFault, { service: options.name, method, path: pathname });
    }
    const service = options.services.find((s) => pathname.startsWith(s.prefix)) ?? options.services[options.services.length - 1]!;
    const ctx: RequestContext = { req, res, url, path: pathname, params: [], record };
    try {
      const match = matchRoute(service.routes, method, pathname);
      if (match === null || match === "wrong-method") service.notFound(ctx);
      else {
        ctx.params = match.params;
        await match.route.handler(ctx);
      }
    } catch (error) {
      try {
        service.fail(ctx, error);
      } catch {
        console.error(`${method} ${pathname}: ${(error as Error).stack ?? String(error)}`);
        if (!res.headersSent) sendJson(res, 500, { statusCode: "500", error: "internal", message: `internal error: ${(error as Error).message}` });
        else res.destroy();
      }
    } finally {
      // A request answered before its body was read (refused early) is drained, so the client
      // sees the answer instead of a reset connection.
      if (!req.complete) req.resume();
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error: unknown) => {
      console.error(`unexpected: ${(error as Error).stack ?? String(error)}`);
      res.destroy();
    });
  });
  server.requestTimeout = 0;
  // Clients keep idle connections for a while and reuse them; a server that closes them sooner
  // races with a client sending a new request on one (an upload then fails with EPIPE).
  server.keepAliveTimeout = 65_000;
  server.headersTimeout = 70_000;

  return {
    server,
    listen(port: number, host: string): Promise<number> {
      return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => {
          server.off("error", reject);
          resolve((server.address() as AddressInfo).port);
        });
      });
    },
    close(): Promise<void> {
      for (const res of hanging) res.destroy();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
