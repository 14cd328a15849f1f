// Reading request bodies with a size cap per route. A body over its cap is refused as soon as
// its length is known, and never held whole in memory.
import type { IncomingMessage } from "node:http";
import type { RequestRecord } from "./requestLog.ts";

export type BodyProblemKind = "too_large" | "bad_json" | "aborted";

export class BodyProblem extends Error {
  constructor(
    readonly kind: BodyProblemKind,
    message: string,
  ) {
    super(message);
  }
}

export function declaredLength(req: IncomingMessage): number | null {
  const text = req.headers["content-length"];
  if (text === undefined) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

export async function readBody(req: IncomingMessage, limit: number, record?: RequestRecord): Promise<Buffer> {
  const declared = declaredLength(req);
  if (declared !== null && declared > limit) {
    req.resume();
    throw new BodyProblem("too_large", `the body is larger than ${limit} bytes`);
  }
  const chunks: Buffer[] = [];
  let size = 0;
  try {
    for await (const chunk of req as AsyncIterable<Buffer>) {
      size += chunk.length;
      if (size > limit) {
        req.resume();
        throw new BodyProblem("too_large", `the body is larger than ${limit} bytes`);
      }
      chunks.push(chunk);
    }
  } catch (error) {
    if (error instanceof BodyProblem) throw error;
    throw new BodyProblem("aborted", "the request body could not be read");
  }
  const body = Buffer.concat(chunks);
  record?.setBody(body, req.headers["content-type"]);
  return body;
}

/** The body parsed as JSON; an empty body counts as `{}` (clients send none on some POSTs). */
export async function readJson(req: IncomingMessage, limit: number, record?: RequestRecord): Promise<unknown> {
  const body = await readBody(req, limit, record);
  if (body.length === 0) return {};
  try {
    return JSON.parse(body.toString("utf8"));
  } catch (error) {
    throw new BodyProblem("bad_json", `the body is not valid JSON: ${(error as Error).message}`);
  }
}
