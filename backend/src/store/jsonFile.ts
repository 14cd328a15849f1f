// One JSON data file held in memory and written back whole after each change.
import { readFileSync } from "node:fs";
import type { z } from "zod";
import { writeFileAtomic } from "./atomicWrite.ts";

/** A data file that cannot be used; the message names the file and says what is wrong. */
export class DataFileError extends Error {
  constructor(
    readonly file: string,
    reason: string,
  ) {
    super(`the data file ${file} ${reason}; repair or remove it (removing the whole data folder starts afresh)`);
  }
}

export class JsonFile<T> {
  private data: T;

  private constructor(
    readonly file: string,
    data: T,
  ) {
    this.data = data;
  }

  static load<S extends z.ZodType>(file: string, schema: S): JsonFile<z.infer<S>> {
    let text: string;
    try {
      text = readFileSync(file, "utf8");
    } catch (error) {
      const code = (error as NodeJS.ErrnoException).code;
      throw new DataFileError(file, code === "ENOENT" ? "is missing" : `cannot be read (${code ?? (error as Error).message})`);
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      throw new DataFileError(file, `is not valid JSON (${(error as Error).message})`);
    }
    const checked = schema.safeParse(parsed);
    if (!checked.success) {
      const issue = checked.error.issues[0];
      const where = issue && issue.path.length > 0 ? ` at ${issue.path.join(".")}` : "";
      throw new DataFileError(file, `does not hold what this server wrote${where}: ${issue?.message ?? "wrong shape"}`);
    }
    return new JsonFile(file, checked.data);
  }

  static create<T>(file: string, data: T): JsonFile<T> {
    const created = new JsonFile(file, data);
    created.save(data);
    return created;
  }

  get value(): Readonly<T> {
    return this.data;
  }

  /**
   * Changes a copy, writes it, and only then makes it the current content, so a failed write
   * (full disk) leaves what is served equal to what is stored.
   */
  update<R>(change: (draft: T) => R): R {
    const draft = structuredClone(this.data);
    const result = change(draft);
    this.save(draft);
    this.data = draft;
    return result;
  }

  private save(data: T): void {
    writeFileAtomic(this.file, JSON.stringify(data, null, 1) + "\n", 0o600);
  }
}
