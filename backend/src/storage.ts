// The hosted backend's object storage under /storage/v1: uploads (raw body or a form, as the
// client library sends a Blob), signed links with range requests, removal, and the public
// bucket of releases. Errors are in the storage service's {statusCode, error, message} form.
import type { IncomingMessage } from "node:http";
import { createReadStream } from "node:fs";
import busboy from "busboy";
import parseRange from "range-parser";
import { BodyProblem, declaredLength, readJson } from "./http/body.ts";
import { sendJson } from "./http/reply.ts";
import { route, type RequestContext } from "./http/router.ts";
import { bearerToken, type Caller, type Identity } from "./identity.ts";
import { buckets, decodeObjectName, objectNameProblem } from "./objectNames.ts";
import { ObjectExists, ObjectTooLarge, type ObjectStore, type StoredObject } from "./objectStore.ts";
import type { Service } from "./service.ts";
import type { ObjectMeta } from "./store/records.ts";

export const maxObjectBytes = 50 * 1024 * 1024;
const formOverhead = 1024 * 1024;
const jsonLimit = 256 * 1024;
const maxSignSeconds = 365 * 24 * 3600;

export class StorageError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(message);
  }
}

const tooLarge = () => new StorageError(413, "Payload too large", "The object exceeded the maximum allowed size");
const notFound = () => new StorageError(404, "not_found", "Object not found");
const denied = () => new StorageError(403, "Unauthorized", "new row violates row-level security policy");

export interface StorageDeps {
  identity: Identity;
  objects: ObjectStore;
  anonKey: string;
}

/** Bucket and object name from a route's parameters, checked. */
function target(bucketParam: string, nameParam: string): { bucket: string; name: string } {
  const bucket = decodeObjectName(bucketParam);
  if (bucket === null || !(bucket in buckets)) throw new StorageError(404, "Bucket not found", "Bucket not found");
  const name = decodeObjectName(nameParam);
  if (name === null) throw new StorageError(400, "InvalidKey", "Invalid key: the name does not decode");
  const problem = objectNameProblem(name);
  if (problem) throw new StorageError(400, "InvalidKey", `Invalid key: ${problem}`);
  return { bucket, name };
}

/** Whether the user may write, sign or remove this object: only under their own upload folder. */
function mayTouch(caller: Caller, bucket: string, name: string): boolean {
  return bucket === "audio-uploads" && name.startsWith(`audio-temp/${caller.user.id}/`);
}

function objectJson(meta: ObjectMeta) {
  return {
    name: meta.name,
    bucket_id: meta.bucket,
    owner: meta.owner,
    id: meta.id,
    updated_at: meta.createdAt,
    created_at: meta.createdAt,
    last_accessed_at: meta.createdAt,
    metadata: { size: meta.size, mimetype: meta.contentType },
  };
}

export function storageService(deps: StorageDeps): Service {
  const { identity, objects } = deps;

  function checkApiKey(req: IncomingMessage) {
    const key = req.headers.apikey;
    if (!key) throw new StorageError(401, "Unauthorized", "No API key found in request");
    if (key !== deps.anonKey) throw new StorageError(401, "Unauthorized", "Invalid API key");
  }

  /** The signed-in caller; the anonymous key (no session) may not write or sign anything. */
  async function signedIn(ctx: RequestContext): Promise<Caller> {
    checkApiKey(ctx.req);
    const token = bearerToken(ctx.req.headers.authorization);
    if (!token || token === deps.anonKey) throw denied();
    const who = await identity.authenticate(ctx.req.headers.authorization);
    if (who === "expired") throw new StorageError(403, "Unauthorized", "jwt expired");
    if (typeof who === "string") throw new StorageError(403, "Unauthorized", "invalid signature");
    return who;
  }

  async function upload(ctx: RequestContext) {
    const caller = await signedIn(ctx);
    const { bucket, name } = target(ctx.params[0]!, ctx.params[1]!);
    if (!mayTouch(caller, bucket, name)) throw denied();
    const upsert = ctx.req.headers["x-upsert"];
    if (upsert !== undefined && upsert !== "false")
      throw new StorageError(400, "InvalidRequest", "Replacing objects (x-upsert) is not offered by this service");
    const type = ctx.req.headers["content-type"] ?? "application/octet-stream";
    const length = declaredLength(ctx.req);
    ctx.record?.setSize(length ?? 0);
    const multipart = type.toLowerCase().startsWith("multipart/form-data");
    if (length !== null && length > maxObjectBytes + (multipart ? formOverhead : 0)) throw tooLarge();
    const meta = multipart
      ? await formUpload(ctx.req, bucket, name, caller.user.id)
      : await rawUpload(ctx.req, bucket, name, type, caller.user.id);
    sendJson(ctx.res, 200, { Id: meta.id, Key: `${bucket}/${name}` });
  }

  function formUpload(req: IncomingMessage, bucket: string, name: string, owner: string): Promise<ObjectMeta> {
    return new Promise((resolve, reject) => {
      let form: busboy.Busboy;
      try {
        form = busboy({ headers: req.headers, limits: { files: 1, fileSize: maxObjectBytes + 1, fields: 16, fieldSize: 8192 } });
      } catch (error) {
        reject(new StorageError(400, "InvalidRequest", `The form cannot be read: ${(error as Error).message}`));
        return;
      }
      let putting: Promise<ObjectMeta> | null = null;
      let formError: Error | null = null;
      let finished = false;
      const unreadable = (error: Error) => new StorageError(400, "InvalidRequest", `The form cannot be read: ${error.message}`);
      const finish = () => {
        if (finished) return;
        finished = true;
        if (!putting) return reject(formError ? unreadable(formError) : new StorageError(400, "InvalidRequest", "The form holds no file"));
        putting.then(
          (meta) => {
            if (!formError) return resolve(meta);
            // The file arrived whole but the form around it did not: keep nothing.
            objects.remove(bucket, name);
            reject(unreadable(formError));
          },
          (error: unknown) => reject(formError && !(error instanceof ObjectTooLarge) ? unreadable(formError) : error),
        );
      };
      form.on("file", (_field, stream, info) => {
        if (putting) {
          stream.resume();
          return;
        }
        putting = objects.put(bucket, name, stream, info.mimeType || "application/octet-stream", owner, maxObjectBytes, () => stream.truncated === true);
        putting.catch(() => undefined);
      });
      form.on("error", (error: Error) => {
        formError = error;
        req.unpipe(form);
        req.resume();
        finish();
      });
      form.on("close", finish);
      req.pipe(form);
    });
  }

  /** A raw body cut short by the client is refused like a broken form. */
  async function rawUpload(req: IncomingMessage, bucket: string, name: string, type: string, owner: string): Promise<ObjectMeta> {
    try {
      return await objects.put(bucket, name, req as AsyncIterable<Buffer>, type, owner, maxObjectBytes);
    } catch (error) {
      if (error instanceof ObjectTooLarge || error instanceof ObjectExists) throw error;
      throw new StorageError(400, "InvalidRequest", `The upload was cut short: ${(error as Error).message}`);
    }
  }

  async function sign(ctx: RequestContext) {
    const caller = await signedIn(ctx);
    const { bucket, name } = target(ctx.params[0]!, ctx.params[1]!);
    const body = await readJson(ctx.req, jsonLimit, ctx.record);
    const expiresIn = (body as { expiresIn?: unknown } | null)?.expiresIn;
    if (typeof expiresIn !== "number" || !Number.isInteger(expiresIn) || expiresIn < 1 || expiresIn > maxSignSeconds)
      throw new StorageError(400, "InvalidRequest", `expiresIn must be a whole number of seconds from 1 to ${maxSignSeconds}`);
    if (!buckets[bucket]?.public && !mayTouch(caller, bucket, name)) throw notFound();
    if (!objects.get(bucket, name)) throw notFound();
    const token = await identity.tokens.signObjectUrl(`${bucket}/${name}`, expiresIn);
    sendJson(ctx.res, 200, { signedURL: `/object/sign/${bucket}/${name}?token=${token}` });
  }

  function serve(ctx: RequestContext, found: StoredObject) {
    const { meta, file } = found;
    const headers: Record<string, string> = {
      "Content-Type": meta.contentType,
      "Accept-Ranges": "bytes",
      ETag: `"${meta.id}"`,
      "Cache-Control": "no-cache",
    };
    const header = ctx.req.headers.range;
    const ranges = header ? parseRange(meta.size, header, { combine: true }) : -2;
    if (ranges === -1) {
      ctx.res.writeHead(416, { ...headers, "Content-Range": `bytes */${meta.size}`, "Content-Length": 0 });
      ctx.res.end();
      return;
    }
    if (Array.isArray(ranges) && ranges.length === 1 && ranges[0]) {
      const { start, end } = ranges[0];
      ctx.res.writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${meta.size}`, "Content-Length": String(end - start + 1) });
      createReadStream(file, { start, end }).on("error", () => ctx.res.destroy()).pipe(ctx.res);
      return;
    }
    ctx.res.writeHead(200, { ...headers, "Content-Length": String(meta.size) });
    if (meta.size === 0) ctx.res.end();
    else createReadStream(file).on("error", () => ctx.res.destroy()).pipe(ctx.res);
  }

  async function signedGet(ctx: RequestContext) {
    const { bucket, name } = target(ctx.params[0]!, ctx.params[1]!);
    const token = ctx.url.searchParams.get("token");
    if (!token) throw new StorageError(400, "InvalidJWT", "Missing token");
    const signedFor = await identity.tokens.verifyObjectUrl(token);
    if (signedFor === "expired") throw new StorageError(400, "InvalidJWT", "jwt expired");
    if (signedFor === "invalid" || signedFor !== `${bucket}/${name}`) throw new StorageError(400, "InvalidSignature", "The signature is invalid");
    const found = objects.get(bucket, name);
    if (!found) throw notFound();
    serve(ctx, found);
  }

  function publicGet(ctx: RequestContext) {
    const { bucket, name } = target(ctx.params[0]!, ctx.params[1]!);
    if (!buckets[bucket]?.public) throw notFound();
    const found = objects.get(bucket, name);
    if (!found) throw notFound();
    serve(ctx, found);
  }

  async function remove(ctx: RequestContext) {
    const caller = await signedIn(ctx);
    const bucket = decodeObjectName(ctx.params[0]!);
    if (bucket === null || !(bucket in buckets)) throw new StorageError(404, "Bucket not found", "Bucket not found");
    const body = await readJson(ctx.req, jsonLimit, ctx.record);
    const prefixes = (body as { prefixes?: unknown } | null)?.prefixes;
    if (!Array.isArray(prefixes) || prefixes.length === 0 || prefixes.length > 1000 || !prefixes.every((p) => typeof p === "string"))
      throw new StorageError(400, "InvalidRequest", "prefixes must be a list of 1 to 1000 object names");
    for (const p of prefixes as string[]) {
      const problem = objectNameProblem(p);
      if (problem) throw new StorageError(400, "InvalidKey", `Invalid key: ${problem}`);
    }
    // Objects the caller may not touch are left alone and not listed, as row-level security would.
    const removed = (prefixes as string[])
      .filter((p) => mayTouch(caller, bucket, p))
      .map((p) => objects.remove(bucket, p))
      .filter((m): m is ObjectMeta => m !== null);
    sendJson(ctx.res, 200, removed.map(objectJson));
  }

  return {
    prefix: "/storage/v1/",
    routes: [
      route("POST", /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/, sign),
      route("GET", /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/, signedGet),
      route("GET", /^\/storage\/v1\/object\/public\/([^/]+)\/(.+)$/, publicGet),
      route("POST", /^\/storage\/v1\/object\/([^/]+)\/(.+)$/, upload),
      route("DELETE", /^\/storage\/v1\/object\/([^/]+)$/, remove),
    ],
    fail(ctx, error) {
      let e = error;
      if (error instanceof ObjectTooLarge) e = tooLarge();
      if (error instanceof ObjectExists) e = new StorageError(409, "Duplicate", "The resource already exists");
      if (error instanceof BodyProblem)
        e = error.kind === "too_large" ? tooLarge() : new StorageError(400, "InvalidRequest", error.message);
      if (!(e instanceof StorageError)) throw error;
      if (!ctx.res.headersSent)
        sendJson(ctx.res, e.status, { statusCode: String(e.status), error: e.error, message: e.message });
    },
    notFound(ctx) {
      sendJson(ctx.res, 404, { statusCode: "404", error: "not_found", message: "Route not found" });
    },
  };
}
