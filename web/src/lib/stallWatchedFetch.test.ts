import { StorageClient } from "@supabase/storage-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stallWatchedFetch, UploadStalledError, uploadStallMs } from "./stallWatchedFetch";

vi.mock("./webConfig", () => ({
  webConfig: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "https://trelvik.supabase.co", supabaseAnonKey: "k" },
}));

/** An XMLHttpRequest whose transfer the test drives step by step. */
class FakeRequest {
  static last: FakeRequest | null = null;
  method = "";
  url = "";
  headers: Record<string, string> = {};
  body: unknown = undefined;
  aborted = false;
  responseType = "";
  status = 0;
  statusText = "";
  response: ArrayBuffer | null = null;
  rawHeaders = "";
  upload: { onprogress: (() => void) | null } = { onprogress: null };
  onprogress: (() => void) | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;

  constructor() {
    FakeRequest.last = this;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: unknown) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
  }
  getAllResponseHeaders() {
    return this.rawHeaders;
  }
  sent() {
    this.upload.onprogress?.();
  }
  answer(status: number, body: string, rawHeaders = "") {
    this.status = status;
    this.statusText = status === 200 ? "OK" : "Bad Request";
    this.response = new TextEncoder().encode(body).buffer as ArrayBuffer;
    this.rawHeaders = rawHeaders;
    this.onload?.();
  }
}

const createRequest = () => new FakeRequest() as unknown as XMLHttpRequest;
const request = () => FakeRequest.last!;
/** What became of `promise` so far, read after the timers ran. */
function watch(promise: Promise<unknown>) {
  const seen: { outcome: unknown } = { outcome: "waiting" };
  promise.then(
    () => (seen.outcome = "answered"),
    (error: unknown) => (seen.outcome = error),
  );
  return seen;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("stallWatchedFetch", () => {
  it("sends the request and gives the answer with its status, headers and body", async () => {
    const body = new FormData();
    body.append("", new Blob(["mp3"]));
    const answer = stallWatchedFetch(
      "https://trelvik.supabase.co/storage/v1/object/audio-uploads/a.mp3",
      { method: "POST", headers: { Authorization: "Bearer t", "x-upsert": "false" }, body },
      { createRequest },
    );
    expect(request()).toMatchObject({
      method: "POST",
      url: "https://trelvik.supabase.co/storage/v1/object/audio-uploads/a.mp3",
      headers: { authorization: "Bearer t", "x-upsert": "false" },
      body,
    });
    request().answer(200, '{"Key":"audio-uploads/a.mp3"}', "content-type: application/json\r\nx-trace: 1:2\r\n");
    const response = await answer;
    expect(response.status).toBe(200);
    expect(response.headers.get("x-trace")).toBe("1:2");
    expect(await response.json()).toEqual({ Key: "audio-uploads/a.mp3" });
  });

  it("gives up after a minute without progress, and says so", async () => {
    const answer = watch(stallWatchedFetch("https://s.test/up", { method: "POST", body: new Blob(["x"]) }, { createRequest }));
    request().sent();
    await vi.advanceTimersByTimeAsync(uploadStallMs - 1);
    expect(answer.outcome).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    expect(answer.outcome).toBeInstanceOf(UploadStalledError);
    expect(request().aborted).toBe(true);
  });

  it("a slow upload that keeps moving goes on for as long as it takes", async () => {
    const answer = stallWatchedFetch("https://s.test/up", { method: "POST", body: new Blob(["x"]) }, { createRequest });
    const seen = watch(answer);
    for (let step = 0; step < 10; step++) {
      await vi.advanceTimersByTimeAsync(uploadStallMs - 1000);
      request().sent();
    }
    expect(seen.outcome).toBe("waiting");
    request().answer(200, "{}");
    expect((await answer).status).toBe(200);
    expect(request().aborted).toBe(false);
  });

  it("a transport failure rejects as fetch does; an abort rejects with its reason", async () => {
    const failed = stallWatchedFetch("https://s.test/up", { method: "POST" }, { createRequest });
    request().onerror?.();
    await expect(failed).rejects.toBeInstanceOf(TypeError);

    const controller = new AbortController();
    const aborted = stallWatchedFetch("https://s.test/up", { method: "POST", signal: controller.signal }, { createRequest });
    controller.abort(new DOMException("stop", "AbortError"));
    await expect(aborted).rejects.toMatchObject({ name: "AbortError" });
    expect(request().aborted).toBe(true);
  });

  it("the backend's storage uploads go through it, and the storage client reports a stall as its error's cause", async () => {
    vi.stubGlobal("XMLHttpRequest", FakeRequest);
    const { backendFetch } = await import("./backendClient");
    // The storage part of the backend client, on the client's fetch (its auth part is not needed).
    const storage = new StorageClient("https://trelvik.supabase.co/storage/v1", {}, backendFetch);
    const upload = storage
      .from("audio-uploads")
      .upload("audio-temp/u/1.mp3", new Blob(["mp3"], { type: "audio/mpeg" }), { contentType: "audio/mpeg" });
    await vi.advanceTimersByTimeAsync(0);
    expect(request().url).toBe("https://trelvik.supabase.co/storage/v1/object/audio-uploads/audio-temp/u/1.mp3");
    await vi.advanceTimersByTimeAsync(uploadStallMs);
    const { error } = await upload;
    expect(error).toMatchObject({ originalError: expect.any(UploadStalledError) });
  });
});
