// CORS for the page's origins only: the program's own scheme and the front end's development
// servers. Other origins get no grant, so a browser keeps their scripts from reading answers.
import type { IncomingMessage, ServerResponse } from "node:http";

const exposed = "Content-Range, Content-Length, Content-Type, X-Supabase-Api-Version, ETag";

/** Adds the grant to every answer for an admitted origin; answers preflights. True when done. */
export function applyCors(req: IncomingMessage, res: ServerResponse, origins: readonly string[]): boolean {
  const origin = req.headers.origin;
  const admitted = origin !== undefined && origins.includes(origin);
  if (origin !== undefined) res.setHeader("Vary", "Origin");
  if (admitted) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Access-Control-Expose-Headers", exposed);
  }
  if (req.method !== "OPTIONS") return false;
  if (admitted) {
    res.setHeader("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    const requested = req.headers["access-control-request-headers"];
    if (requested) res.setHeader("Access-Control-Allow-Headers", requested);
    res.setHeader("Access-Control-Max-Age", "600");
  }
  res.writeHead(204, { "Content-Length": 0 });
  res.end();
  return true;
}
