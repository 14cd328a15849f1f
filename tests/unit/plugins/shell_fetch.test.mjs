// The page-side fetch over the HTTP plug-in, against a scripted bridge that speaks the
// plug-in's protocol. Run with `node --test`.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shellFetch } from "../../../src/shell/plugins/page/shell_fetch.js";

// A bridge whose answers are scripted per command; records every call.
function scriptedBridge({ head, pieces = [], failSend, failFetch, holdSend } = {}) {
  const calls = [];
  let release;
  const bridge = {
    calls,
    releaseSend: () => release?.(),
    async invoke(command, args) {
      calls.push([command, structuredClone(args)]);
      switch (command) {
        case "plugin:http|fetch":
          if (failFetch) throw failFetch;
          return 7;
        case "plugin:http|fetch_send":
          if (holdSend) await new Promise((resolve) => (release = resolve));
          if (failSend) throw failSend;
          return head ?? { status: 200, statusText: "OK", url: args.url ?? "https://www.trelvik.com/api/me", headers: [], rid: 7 };
        case "plugin:http|fetch_read_body": {
          const next = pieces.shift() ?? [1];
          if (next instanceof Error || typeof next === "string") throw next;
          return new Uint8Array(next).buffer;
        }
        default:
          return null;
      }
    },
  };
  globalThis.window = { __TRELVIK_SHELL__: bridge };
  return bridge;
}

test("sends method, URL, headers and body bytes as the plug-in expects", async () => {
  const bridge = scriptedBridge({ pieces: [[1]] });
  const body = new Uint8Array([0, 1, 2, 255]);
  await shellFetch("https://www.trelvik.com/api/actas", {
    method: "post",
    headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
    body,
    connectTimeout: 5000,
  });
  const [command, args] = bridge.calls[0];
  assert.equal(command, "plugin:http|fetch");
  assert.deepEqual(args.clientConfig, {
    method: "POST",
    url: "https://www.trelvik.com/api/actas",
    headers: [["authorization", "Bearer t"], ["content-type", "application/json"]],
    data: [0, 1, 2, 255],
    connectTimeout: 5000,
  });
  assert.deepEqual(bridge.calls[1], ["plugin:http|fetch_send", { rid: 7 }]);
});

test("a GET carries no body; an empty POST body still goes out", async () => {
  let bridge = scriptedBridge();
  await shellFetch("https://www.trelvik.com/api/me");
  assert.equal(bridge.calls[0][1].clientConfig.data, null);
  bridge = scriptedBridge();
  await shellFetch("https://www.trelvik.com/api/x", { method: "POST", body: "" });
  assert.deepEqual(bridge.calls[0][1].clientConfig.data, []);
});

test("the response carries status, headers, URL and the body pieces byte for byte", async () => {
  scriptedBridge({
    head: {
      status: 404,
      statusText: "Not Found",
      url: "https://trelvik.com/api/me",
      headers: [["content-type", "application/json"], ["x-multi", "a"], ["x-multi", "b"]],
      rid: 7,
    },
    pieces: [[123, 34, 0], [0xff, 125, 0], [1]],
  });
  const response = await shellFetch("https://www.trelvik.com/api/me");
  assert.equal(response.status, 404);
  assert.equal(response.ok, false);
  assert.equal(response.statusText, "Not Found");
  assert.equal(response.url, "https://trelvik.com/api/me");
  assert.equal(response.headers.get("content-type"), "application/json");
  assert.equal(response.headers.get("x-multi"), "a, b");
  assert.deepEqual([...new Uint8Array(await response.arrayBuffer())], [123, 34, 0xff, 125]);
});

test("refusals and network failures reject with a TypeError holding the plug-in's text", async () => {
  scriptedBridge({ failFetch: "La dirección no está permitida: https://evil.test/" });
  await assert.rejects(shellFetch("https://evil.test/"), {
    name: "TypeError",
    message: "La dirección no está permitida: https://evil.test/",
  });
  scriptedBridge({ failSend: "No pudimos completar la solicitud: timeout" });
  await assert.rejects(shellFetch("https://www.trelvik.com/api/me"), {
    name: "TypeError",
    message: "No pudimos completar la solicitud: timeout",
  });
  scriptedBridge({ pieces: [[1, 2, 0], "La solicitud se canceló."] });
  const response = await shellFetch("https://www.trelvik.com/api/me");
  await assert.rejects(response.text(), { name: "TypeError", message: "La solicitud se canceló." });
});

test("aborting cancels the native request at once and rejects with the signal's reason", async () => {
  const bridge = scriptedBridge({ holdSend: true });
  const controller = new AbortController();
  const pending = shellFetch("https://www.trelvik.com/api/me", { signal: controller.signal });
  await new Promise((resolve) => setTimeout(resolve, 10));
  controller.abort();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.ok(bridge.calls.some(([c, a]) => c === "plugin:http|fetch_cancel" && a.rid === 7));
  bridge.releaseSend();
  await assert.rejects(pending, { name: "AbortError" });

  const early = scriptedBridge();
  await assert.rejects(
    shellFetch("https://www.trelvik.com/api/me", { signal: AbortSignal.abort() }),
    { name: "AbortError" },
  );
  assert.equal(early.calls.length, 0, "nothing is sent for an already aborted signal");
});

test("a body the page does not read to its end is given up on the native side", async () => {
  const bridge = scriptedBridge({ pieces: [[1, 2, 0], [3, 0]] });
  const response = await shellFetch("https://www.trelvik.com/api/me");
  const reader = response.body.getReader();
  await reader.read();
  await reader.cancel();
  assert.ok(bridge.calls.some(([c]) => c === "plugin:http|fetch_cancel_body"));
});
