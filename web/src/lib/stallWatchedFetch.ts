// A fetch for uploads that gives up when the transfer stops moving. The web view's fetch tells
// nothing of a request body's progress, so it could only limit the whole upload, which a large
// recording on a slow line may rightly exceed; XMLHttpRequest reports every step, and each one
// starts the wait again.

/** How long an upload may go without any progress before it is given up. */
export const uploadStallMs = 60_000;

export class UploadStalledError extends Error {
  constructor() {
    super("The upload made no progress for a minute.");
    this.name = "UploadStalledError";
  }
}

export interface StallWatchOptions {
  stallMs?: number;
  createRequest?: () => XMLHttpRequest;
}

const nullBodyStatuses = [204, 205, 304];

/** The answer's headers as XMLHttpRequest gives them, one "name: value" per line. */
function responseHeaders(request: XMLHttpRequest): Headers {
  const headers = new Headers();
  for (const line of request.getAllResponseHeaders().trim().split(/[\r\n]+/)) {
    const colon = line.indexOf(":");
    if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
  }
  return headers;
}

export function stallWatchedFetch(
  input: RequestInfo | URL,
  init: RequestInit = {},
  { stallMs = uploadStallMs, createRequest = () => new XMLHttpRequest() }: StallWatchOptions = {},
): Promise<Response> {
  return new Promise((resolve, reject) => {
    const { signal } = init;
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const request = createRequest();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const end = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    };
    const giveUp = (reason: unknown) => {
      end();
      request.abort();
      reject(reason);
    };
    const onAbort = () => giveUp(signal?.reason);
    const moved = () => {
      clearTimeout(timer);
      timer = setTimeout(() => giveUp(new UploadStalledError()), stallMs);
    };

    request.open(init.method ?? "GET", input instanceof Request ? input.url : String(input));
    new Headers(init.headers).forEach((value, name) => request.setRequestHeader(name, value));
    request.responseType = "arraybuffer";
    request.upload.onprogress = moved;
    request.onprogress = moved;
    request.onload = () => {
      end();
      const body = nullBodyStatuses.includes(request.status) ? null : (request.response as ArrayBuffer);
      resolve(new Response(body, { status: request.status, statusText: request.statusText, headers: responseHeaders(request) }));
    };
    request.onerror = () => {
      end();
      reject(new TypeError("Failed to fetch"));
    };
    signal?.addEventListener("abort", onAbort);
    moved();
    request.send((init.body ?? null) as XMLHttpRequestBodyInit | null);
  });
}
