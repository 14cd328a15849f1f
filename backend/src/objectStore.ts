// Stored objects: the bytes and a small description beside them, both named by a digest of
// bucket and object name. An object is written to a temporary file, reaches the disk, and is then
// linked to its name, which fails if the name is taken: an existing object is never replaced.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { closeSync, existsSync, fsyncSync, linkSync, mkdirSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import path from "node:path";
import { writeFileAtomic, syncDirectory } from "./store/atomicWrite.ts";
import { objectMetaSchema, type ObjectMeta } from "./store/records.ts";
import { DataFileError } from "./store/jsonFile.ts";

export class ObjectTooLarge extends Error {}
export class ObjectExists extends Error {}

export interface StoredObject {
  meta: ObjectMeta;
  file: string;
}

export class ObjectStore {
  constructor(private readonly root: string) {}

  private files(bucket: string, name: string) {
    const key = createHash("sha256").update(`${bucket}\u0000${name}`).digest("hex");
    const dir = path.join(this.root, bucket);
    return { dir, content: path.join(dir, key), meta: path.join(dir, `${key}.json`) };
  }

  get(bucket: string, name: string): StoredObject | null {
    const f = this.files(bucket, name);
    if (!existsSync(f.content) || !existsSync(f.meta)) return null;
    let meta: unknown;
    try {
      meta = JSON.parse(readFileSync(f.meta, "utf8"));
    } catch (error) {
      throw new DataFileError(f.meta, `is not valid JSON (${(error as Error).message})`);
    }
    const checked = objectMetaSchema.safeParse(meta);
    if (!checked.success) throw new DataFileError(f.meta, "does not describe a stored object");
    return { meta: checked.data, file: f.content };
  }

  /**
   * Reads `source` into a new object of at most `maxBytes`. Throws ObjectTooLarge (nothing kept;
   * the rest of the source is still read, so the request can be answered) or ObjectExists (the
   * existing object untouched). `truncated` reports a source that cut the data short itself.
   */
  async put(
    bucket: string,
    name: string,
    source: AsyncIterable<Buffer>,
    contentType: string,
    owner: string | null,
    maxBytes: number,
    truncated: () => boolean = () => false,
  ): Promise<ObjectMeta> {
    const f = this.files(bucket, name);
    mkdirSync(f.dir, { recursive: true, mode: 0o700 });
    const temp = path.join(f.dir, `.upload-${randomBytes(8).toString("hex")}`);
    const fd = openSync(temp, "wx", 0o600);
    let size = 0;
    try {
      try {
        for await (const chunk of source) {
          size += chunk.length;
          if (size > maxBytes) continue;
          for (let written = 0; written < chunk.length; ) written += writeSync(fd, chunk, written, chunk.length - written);
        }
        if (size > maxBytes || truncated()) throw new ObjectTooLarge();
        fsyncSync(fd);
      } finally {
        closeSync(fd);
      }
      const meta: ObjectMeta = { bucket, name, id: randomUUID(), contentType, size, owner, createdAt: new Date().toISOString() };
      try {
        linkSync(temp, f.content);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code === "EEXIST") throw new ObjectExists();
        throw error;
      }
      try {
        writeFileAtomic(f.meta, JSON.stringify(meta) + "\n", 0o600);
      } catch (error) {
        rmSync(f.content, { force: true });
        throw error;
      }
      return meta;
    } finally {
      rmSync(temp, { force: true });
      syncDirectory(f.dir);
    }
  }

  /** Writes an object from bytes, replacing what is there (used by the release publisher). */
  replace(bucket: string, name: string, bytes: Uint8Array, contentType: string): ObjectMeta {
    const f = this.files(bucket, name);
    mkdirSync(f.dir, { recursive: true, mode: 0o700 });
    const meta: ObjectMeta = { bucket, name, id: randomUUID(), contentType, size: bytes.length, owner: null, createdAt: new Date().toISOString() };
    writeFileAtomic(f.content, bytes, 0o600);
    writeFileAtomic(f.meta, JSON.stringify(meta) + "\n", 0o600);
    return meta;
  }

  remove(bucket: string, name: string): ObjectMeta | null {
    const found = this.get(bucket, name);
    if (!found) return null;
    const f = this.files(bucket, name);
    rmSync(f.meta, { force: true });
    rmSync(f.content, { force: true });
    syncDirectory(f.dir);
    return found.meta;
  }
}
