// What both ports received, for tests that check what the page sent. Only kept in test mode.
const bodyLogLimit = 64 * 1024;
const maxRecords = 5000;

export interface LoggedRequest {
  service: "auth" | "web";
  method: string;
  path: string;
  headers: Record<string, string>;
  /** Parsed JSON for a JSON body, text for other text, null for none or binary. */
  body: unknown;
  bodyBytes: number;
}

export class RequestRecord {
  constructor(readonly entry: LoggedRequest) {}

  setBody(body: Buffer, contentType: string | undefined): void {
    this.entry.bodyBytes = body.length;
    if (body.length === 0 || body.length > bodyLogLimit) return;
    const type = contentType ?? "";
    const text = body.toString("utf8");
    if (type.includes("json")) {
      try {
        this.entry.body = JSON.parse(text);
        return;
      } catch {
        this.entry.body = text;
        return;
      }
    }
    if (type.startsWith("text/") || type.includes("x-www-form-urlencoded")) this.entry.body = text;
  }

  setSize(bytes: number): void {
    this.entry.bodyBytes = bytes;
  }
}

export class RequestLog {
  private records: LoggedRequest[] = [];

  add(entry: LoggedRequest): RequestRecord {
    this.records.push(entry);
    if (this.records.length > maxRecords) this.records.splice(0, this.records.length - maxRecords);
    return new RequestRecord(entry);
  }

  all(): LoggedRequest[] {
    return this.records;
  }

  clear(): void {
    this.records = [];
  }
}
