// A fetch-compatible function over the shell's HTTP plug-in, for pages inside the desktop
// shell (window.__TRELVIK_SHELL__). The request goes out from the native side, so only URLs
// of the HTTP scope are reached; anything else rejects like a failed network request.
//
//   const response = await shellFetch("https://www.trelvik.com/api/me", { headers, signal });
//
// Protocol (plugin:http|...): fetch {clientConfig} -> rid; fetch_send {rid} -> the head;
// fetch_read_body {rid} -> bytes ending in one flag byte (1 = end of body); fetch_cancel and
// fetch_cancel_body {rid} end the request at once.

const NULL_BODY_STATUS = [101, 103, 204, 205, 304];

function shell() {
  const bridge = globalThis.window?.__TRELVIK_SHELL__;
  if (!bridge) throw new TypeError("shellFetch needs the desktop shell");
  return bridge;
}

function abortError(signal) {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// The native side rejects with its error text; fetch rejects with a TypeError.
function networkError(error) {
  const text = typeof error === "string" ? error : error?.message ?? String(error);
  return new TypeError(text);
}

/**
 * @param {RequestInfo | URL} input
 * @param {RequestInit & { connectTimeout?: number, maxRedirections?: number }} [init]
 * @returns {Promise<Response>}
 */
export async function shellFetch(input, init = {}) {
  const bridge = shell();
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError(signal);
  const request = new Request(input, init);
  const bytes = new Uint8Array(await request.arrayBuffer());
  const clientConfig = {
    method: request.method,
    url: request.url,
    headers: [...request.headers.entries()],
    // An empty body that was given still goes out (as "Content-Length: 0").
    data: bytes.length > 0 || (init.body != null && !["GET", "HEAD"].includes(request.method))
      ? Array.from(bytes)
      : null,
  };
  if (init.connectTimeout != null) clientConfig.connectTimeout = init.connectTimeout;
  if (init.maxRedirections != null) clientConfig.maxRedirections = init.maxRedirections;

  let rid;
  try {
    rid = await bridge.invoke("plugin:http|fetch", { clientConfig });
  } catch (error) {
    throw networkError(error);
  }
  const cancel = () => bridge.invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  if (signal?.aborted) {
    cancel();
    throw abortError(signal);
  }
  signal?.addEventListener("abort", cancel, { once: true });
  const done = () => signal?.removeEventListener("abort", cancel);

  let head;
  try {
    head = await bridge.invoke("plugin:http|fetch_send", { rid });
  } catch (error) {
    done();
    throw signal?.aborted ? abortError(signal) : networkError(error);
  }
  if (signal?.aborted) {
    done();
    throw abortError(signal);  // the head arrived while the abort was on its way
  }

  let body = null;
  if (!NULL_BODY_STATUS.includes(head.status) && request.method !== "HEAD") {
    body = new ReadableStream({
      async pull(controller) {
        try {
          const piece = new Uint8Array(await bridge.invoke("plugin:http|fetch_read_body", { rid }));
          const last = piece[piece.length - 1] === 1;
          const data = piece.subarray(0, piece.length - 1);
          if (data.length > 0) controller.enqueue(data);
          if (last) {
            done();
            controller.close();
          }
        } catch (error) {
          done();
          controller.error(signal?.aborted ? abortError(signal) : networkError(error));
        }
      },
      cancel() {
        done();
        return bridge.invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
      },
    });
  } else {
    done();
    bridge.invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
  }
  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}
