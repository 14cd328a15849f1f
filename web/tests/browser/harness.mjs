// Browser tests: the built page in Debian's Chromium, against the local backend, with a
// stand-in for the desktop shell.
//
// A test file is web/tests/browser/NAME.browser.mjs; run.mjs imports every one and runs the tests
// they declare, one after another, each in a fresh browser context (empty local storage):
//
//   import assert from "node:assert/strict";
//   import { test, bytes } from "./harness.mjs";
//   test("signs in with a password", async ({ page, shell, backend, open, shot }) => {
//     shell.handle("list_recordings", () => []);          // script a command's reply
//     shell.handle("read_recording", () => bytes(mp3));   // raw bytes arrive as an ArrayBuffer
//     await open();                                       // loads the page (after handlers)
//     await page.getByLabel("Correo").fill("demo@trelvik.local");
//     await shot("login");                                // build/browser-tests/shots/<test>-login-<theme>.png
//     shell.calls("plugin:shell|open");                   // every recorded call of one command
//     await shell.emit("deep-link://new-url", [url]);     // delivered to the page's listeners
//     await backend.scenario({ plan: { email, plan: "lite" } });
//   });
//
// Once per run: the page is built with the development profile into build/browser-tests/page
// (reused while its sources are unchanged) with placeholder origins in its WebConfig (through
// TRELVIK_TEST_WEB_CONFIG, read by vite.config.ts); a local backend starts on free ports
// (backend/start with its control routes), so runs in several worktrees never clash; the page is
// served over HTTP on a free port of 127.0.0.1, the server writing the backend's origins over the
// placeholders, and the backend grants that origin CORS; Chromium runs headless on a fresh
// profile. Tests run one after another; `node tests/browser/run.mjs WORD...` runs those whose
// names contain a WORD.
//
// The stand-in shell (window.__TRELVIK_SHELL__, installed by an init script before the page's
// scripts) has the real bridge's invoke/listen/__dispatch; every invoke goes to Node, is
// recorded, and is answered by the test's handler, else by a default: the event plug-in's
// listen/unlisten, `get_current` (null), the opener (records the URL), and the HTTP plug-in
// (sent from Node to the backend's web port only, like the program's URL scope). A handler's
// return value is the reply; `bytes(buffer)` replies raw bytes; a thrown value rejects the call
// with that value, as the native side rejects with its error text.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  createReadStream,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = fileURLToPath(new URL("../..", import.meta.url));
export const repoDir = resolve(webDir, "..");
export const outputDir = join(repoDir, "build", "browser-tests");
export const shotsDir = join(outputDir, "shots");

const waitLimitMs = 20_000;

// ---------------------------------------------------------------------------------------------
// Test declarations

const declared = [];

/** Declares a test; `body` gets { page, context, shell, backend, open, shot, baseUrl }. */
export function test(name, body, options = {}) {
  declared.push({ name, body, options });
}

export function declaredTests() {
  return declared.splice(0);
}

const bytesMarker = Symbol("raw reply");

// Large raw replies (a recording of 50 MiB) skip the base64 detour through the binding: the page
// server hands each out once under /__shell-bytes/ID and the stand-in fetches it from there.
const largeReplies = new Map();
const largeReplyBytes = 1024 * 1024;
let nextLargeReply = 1;

/** A raw reply (the page receives an ArrayBuffer). */
export function bytes(buffer) {
  return { [bytesMarker]: Buffer.from(buffer) };
}

/** Thrown by a handler to reject a call with a given value (a plain string, like the shell). */
export class ShellRejection {
  constructor(value) {
    this.value = value;
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

/** `count` distinct free ports: every listener stays open until all are chosen, or two calls in a
 * row could be handed the same port and the backend's second listen would fail. */
async function freePorts(count) {
  const servers = Array.from({ length: count }, () => createNetServer());
  try {
    return await Promise.all(
      servers.map(
        (server) =>
          new Promise((resolvePort, reject) => {
            server.once("error", reject);
            server.listen(0, "127.0.0.1", () => resolvePort(server.address().port));
          }),
      ),
    );
  } finally {
    await Promise.all(servers.map((server) => new Promise((done) => server.close(done))));
  }
}

/** Waits for `predicate` (sync or async) to be truthy, polling; fails after `timeoutMs`. */
export async function waitFor(predicate, { timeoutMs = 5_000, what = "a condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// ---------------------------------------------------------------------------------------------
// The local backend

/** Starts backend/start on free ports with its control routes; resolves once it prints "ready". */
export async function startBackend({ extraOrigins = [] } = {}) {
  const [authPort, webPort] = await freePorts(2);
  const dataDir = join(tmpdir(), `trelvik-browser-backend-${process.pid}-${authPort}`);
  rmSync(dataDir, { recursive: true, force: true });
  const child = spawn(join(repoDir, "backend", "start"), [], {
    env: {
      ...process.env,
      TRELVIK_BACKEND_TEST: "1",
      TRELVIK_BACKEND_DATA: dataDir,
      TRELVIK_BACKEND_AUTH_PORT: String(authPort),
      TRELVIK_BACKEND_WEB_PORT: String(webPort),
      TRELVIK_BACKEND_STEP_MS: process.env.TRELVIK_BACKEND_STEP_MS ?? "200",
      TRELVIK_BACKEND_CORS_ORIGINS: extraOrigins.join(","),
      // Every minute the page asks for is made, so the tests count the page's creations.
      TRELVIK_BACKEND_MINUTE_DEDUPE: "0",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  const collect = (chunk) => {
    log += chunk;
    if (log.length > 200_000) log = log.slice(-100_000);
  };
  child.stderr.on("data", collect);
  await new Promise((resolveReady, reject) => {
    const timer = setTimeout(() => reject(new Error(`the local backend did not start:\n${log}`)), waitLimitMs);
    child.stdout.on("data", (chunk) => {
      collect(chunk);
      if (/^ready$/m.test(log)) {
        clearTimeout(timer);
        resolveReady();
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the local backend ended (${code}) before it was ready:\n${log}`));
    });
  });

  const authUrl = `http://localhost:${authPort}`;
  const webUrl = `http://localhost:${webPort}`;
  const control = async (path, init) => {
    const response = await fetch(`http://127.0.0.1:${webPort}/__control/${path}`, init);
    if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };
  return {
    authUrl,
    webUrl,
    dataDir,
    log: () => log,
    /** Sets a scenario (see backend/README.md); answers the scenario in force. */
    scenario: (value) =>
      control("scenario", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(value) }),
    /** The requests both ports received, oldest first. */
    requests: () => control("requests"),
    resetRequests: () => control("reset-requests", { method: "POST" }),
    /** The mails sent, newest last. */
    outbox: () => control("outbox"),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Following the local backend's pages as the system browser would

/** Opens the provider consent page at `authorizeUrl` in a tab of `context`, picks "Continuar como
 *  EMAIL" (or "Cancelar" when `email` is null) and answers where the backend sends the browser
 *  back to (the trelvik-desktop: return URL). */
export async function consentReturn(context, authorizeUrl, email) {
  const tab = await context.newPage();
  try {
    await tab.goto(authorizeUrl);
    const name = email === null ? "Cancelar" : `Continuar como ${email}`;
    const href = await tab.getByRole("link", { name, exact: true }).getAttribute("href");
    return await redirectTarget(new URL(href, authorizeUrl).href);
  } finally {
    await tab.close();
  }
}

/** Where a GET of `url` redirects to. */
export async function redirectTarget(url) {
  const response = await fetch(url, { redirect: "manual" });
  const location = response.headers.get("location");
  if (!location) throw new Error(`${url} answered ${response.status} without a redirect`);
  return new URL(location, url).href;
}

// ---------------------------------------------------------------------------------------------
// The page

// The page is built once for the placeholder origins below and reused while its sources are
// unchanged; the server writes the run's backend origins over the placeholders as it serves.
const placeholders = {
  apiBaseUrl: "http://trelvik-web.browser-test.invalid",
  supabaseUrl: "http://trelvik-auth.browser-test.invalid",
};
const pageDir = join(outputDir, "page");

function sourcesStamp() {
  const parts = [];
  const walk = (path) => {
    const info = statSync(path);
    if (info.isDirectory()) for (const name of readdirSync(path).sort()) walk(join(path, name));
    else parts.push(`${path}:${info.size}:${info.mtimeMs}`);
  };
  for (const path of ["src", "public", "index.html", "vite.config.ts", "package-lock.json"]) walk(join(webDir, path));
  walk(join(repoDir, "src", "shell", "plugins", "page"));
  walk(join(repoDir, "config", "profiles", "development.json"));
  return createHash("sha256").update(parts.join("\n")).digest("hex");
}

/** Builds the page with the development profile (placeholder origins) unless it is current. */
export async function buildPage() {
  const stamp = sourcesStamp();
  const stampFile = join(pageDir, ".sources-stamp");
  if (existsSync(stampFile) && readFileSync(stampFile, "utf8") === stamp) return pageDir;
  // Built beside and renamed, so a run in the same worktree never serves half a page.
  const fresh = `${pageDir}-${process.pid}`;
  const child = spawn(
    join(webDir, "node_modules", ".bin", "vite"),
    ["build", "--logLevel", "warn", "--outDir", fresh, "--emptyOutDir"],
    {
      cwd: webDir,
      env: { ...process.env, TRELVIK_PROFILE: "development", TRELVIK_TEST_WEB_CONFIG: JSON.stringify(placeholders) },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const timer = setTimeout(() => child.kill("SIGKILL"), 180_000);
  const code = await new Promise((r) => child.once("exit", r));
  clearTimeout(timer);
  if (code !== 0) throw new Error(`building the page failed (${code}):\n${output}`);
  writeFileSync(join(fresh, ".sources-stamp"), stamp);
  rmSync(pageDir, { recursive: true, force: true });
  renameSync(fresh, pageDir);
  return pageDir;
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".mp4": "video/mp4",
  ".svg": "image/svg+xml",
};

/** Serves `dir` on a free port of 127.0.0.1; unknown paths get index.html. Until `setOrigins`
 *  is called the placeholder origins are served unchanged. */
export async function servePage(dir) {
  const root = resolve(dir);
  let replacements = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (path.startsWith("/__shell-bytes/")) {
      const id = path.slice("/__shell-bytes/".length);
      const raw = largeReplies.get(id);
      largeReplies.delete(id);
      response.writeHead(raw ? 200 : 404, { "Content-Type": "application/octet-stream", "Content-Length": raw?.length ?? 0 });
      response.end(raw);
      return;
    }
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) file = join(root, "index.html");
    const type = contentTypes[extname(file)] ?? "application/octet-stream";
    if (type === "text/javascript") {
      let text = readFileSync(file, "utf8");
      for (const [from, to] of replacements) text = text.replaceAll(from, to);
      response.writeHead(200, { "Content-Type": type, "Content-Length": Buffer.byteLength(text) });
      response.end(text);
      return;
    }
    const size = statSync(file).size;
    // Chromium fetches video in ranges.
    const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? "");
    if (range) {
      const start = Number(range[1]);
      const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      response.writeHead(206, {
        "Content-Type": type,
        "Content-Range": `bytes ${start}-${end}/${size}`,
        "Content-Length": end - start + 1,
        "Accept-Ranges": "bytes",
      });
      createReadStream(file, { start, end }).pipe(response);
      return;
    }
    response.writeHead(200, { "Content-Type": type, "Content-Length": size, "Accept-Ranges": "bytes" });
    createReadStream(file).pipe(response);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    setOrigins({ apiBaseUrl, supabaseUrl }) {
      replacements = [
        [placeholders.apiBaseUrl, apiBaseUrl],
        [placeholders.supabaseUrl, supabaseUrl],
      ];
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// ---------------------------------------------------------------------------------------------
// The browser

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    timeout: waitLimitMs,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before its own scripts: the shell's global, talking to Node.
function installShellStandIn() {
  const listeners = new Map();
  let nextHandlerId = 1;
  const toBase64 = (view) => {
    const u8 = new Uint8Array(view.buffer ?? view, view.byteOffset ?? 0, view.byteLength);
    let text = "";
    for (let i = 0; i < u8.length; i += 0x8000) text += String.fromCharCode(...u8.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => {
    const raw = atob(text);
    const u8 = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) u8[i] = raw.charCodeAt(i);
    return u8.buffer;
  };
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(command, args = {}) {
    const sent = isBytes(args) ? { __bytes: toBase64(args) } : JSON.parse(JSON.stringify(args ?? {}));
    const reply = await window.__trelvikShellInvoke(command, sent);
    if (reply && "__error" in reply) throw reply.__error;
    if (reply && "__bytes" in reply) return fromBase64(reply.__bytes);
    if (reply && "__bytesUrl" in reply) return (await fetch(reply.__bytesUrl)).arrayBuffer();
    return reply.value;
  }
  async function listen(event, handler) {
    const id = nextHandlerId++;
    listeners.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  }
  function dispatch(event, payload) {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
  Object.defineProperty(window, "__TRELVIK_SHELL__", {
    value: Object.freeze({
      invoke,
      listen,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
      __dispatch: dispatch,
      __listening: (event) => [...listeners.values()].filter((entry) => entry.event === event).length,
    }),
    writable: false,
    configurable: false,
  });
}

/** The Node side of the HTTP plug-in, reaching only `allowedOrigin`. */
function httpPlugin(allowedOrigin) {
  const requests = new Map();
  let nextRid = 1;
  return {
    "plugin:http|fetch": ({ clientConfig }) => {
      const { method, url, headers, data } = clientConfig;
      if (new URL(url).origin !== allowedOrigin) throw new ShellRejection(`url not allowed on the configured scope: ${url}`);
      const rid = nextRid++;
      requests.set(rid, { method, url, headers, data, abort: new AbortController() });
      return rid;
    },
    "plugin:http|fetch_send": async ({ rid }) => {
      const entry = requests.get(rid);
      if (!entry) throw new ShellRejection("unknown request");
      try {
        const response = await fetch(entry.url, {
          method: entry.method,
          headers: entry.headers,
          body: entry.data ? Buffer.from(entry.data) : undefined,
          signal: entry.abort.signal,
          redirect: "follow",
        });
        entry.response = response;
        return { status: response.status, statusText: response.statusText, url: response.url, headers: [...response.headers.entries()], rid };
      } catch (error) {
        requests.delete(rid);
        throw new ShellRejection(`error sending request: ${error.cause?.message ?? error.message}`);
      }
    },
    "plugin:http|fetch_read_body": async ({ rid }) => {
      const entry = requests.get(rid);
      if (!entry?.response) throw new ShellRejection("unknown request");
      try {
        const body = Buffer.from(await entry.response.arrayBuffer());
        requests.delete(rid);
        return bytes(Buffer.concat([body, Buffer.from([1])]));
      } catch (error) {
        requests.delete(rid);
        throw new ShellRejection(`error reading body: ${error.message}`);
      }
    },
    "plugin:http|fetch_cancel": ({ rid }) => {
      requests.get(rid)?.abort.abort();
      requests.delete(rid);
      return null;
    },
    "plugin:http|fetch_cancel_body": ({ rid }) => {
      requests.get(rid)?.abort.abort();
      requests.delete(rid);
      return null;
    },
  };
}

/** The stand-in shell of one page: handlers, recorded calls, event delivery. */
export function createShell(page, { webUrl }) {
  const calls = [];
  const handlers = new Map(Object.entries({
    "plugin:event|listen": ({ handler }) => handler,
    "plugin:event|unlisten": () => null,
    "plugin:event|emit": () => null,
    "plugin:deep-link|get_current": () => null,
    "plugin:shell|open": () => null,
    ...httpPlugin(new URL(webUrl).origin),
  }));

  const shell = {
    /** Answers `command` with `handler(args, call)`; replaces an earlier handler. */
    handle(command, handler) {
      handlers.set(command, handler);
      return shell;
    },
    /** The handler that answers `command` now, so a test can wrap it (hold a reply, say). */
    handler(command) {
      return handlers.get(command);
    },
    /** The recorded calls, optionally of one command: [{command, args, at}]. */
    calls(command) {
      return command ? calls.filter((call) => call.command === command) : [...calls];
    },
    /** The URLs the page asked the shell's opener to open. */
    opened() {
      return shell.calls("plugin:shell|open").map((call) => call.args.path);
    },
    /** Delivers an event to the page's listeners of `event`. */
    emit(event, payload) {
      return page.evaluate(([name, value]) => window.__TRELVIK_SHELL__.__dispatch(name, value), [event, payload]);
    },
    /** How many listeners the page has on `event`. */
    listening(event) {
      return page.evaluate((name) => window.__TRELVIK_SHELL__.__listening(name), event);
    },
  };

  async function answer(_source, command, sent) {
    const args = sent && typeof sent === "object" && "__bytes" in sent ? Buffer.from(sent.__bytes, "base64") : sent;
    const call = { command, args, at: Date.now() };
    calls.push(call);
    const handler = handlers.get(command);
    if (!handler) return { __error: `unknown command ${command}` };
    try {
      const reply = await handler(args, call);
      if (reply && typeof reply === "object" && bytesMarker in reply) {
        const raw = reply[bytesMarker];
        if (raw.length < largeReplyBytes) return { __bytes: raw.toString("base64") };
        const id = String(nextLargeReply++);
        largeReplies.set(id, raw);
        return { __bytesUrl: `/__shell-bytes/${id}` };
      }
      return { value: reply === undefined ? null : reply };
    } catch (error) {
      if (error instanceof ShellRejection) return { __error: error.value };
      return { __error: String(error?.message ?? error) };
    }
  }
  return { shell, answer };
}

// ---------------------------------------------------------------------------------------------
// One run

/** Starts everything a run needs; `stop()` ends it. */
export async function startRun() {
  mkdirSync(shotsDir, { recursive: true });
  // The server is bound first: the backend must know the page's origin when it starts.
  const server = await servePage(pageDir);
  const [built, started] = await Promise.allSettled([buildPage(), startBackend({ extraOrigins: [server.url] })]);
  if (built.status === "rejected" || started.status === "rejected") {
    if (started.status === "fulfilled") await started.value.stop();
    await server.close();
    throw built.status === "rejected" ? built.reason : started.reason;
  }
  const backend = started.value;
  server.setOrigins({ apiBaseUrl: backend.webUrl, supabaseUrl: backend.authUrl });
  const browser = await launchBrowser();
  return {
    backend,
    browser,
    baseUrl: server.url,
    async stop() {
      await browser.close().catch(() => {});
      await server.close();
      await backend.stop();
    },
  };
}

const slug = (text) => text.toLowerCase().normalize("NFD").replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");

/** Runs one declared test in a fresh context; resolves to null or the failure. */
export async function runTest(run, { name, body, options }) {
  const context = await run.browser.newContext({
    viewport: options.viewport ?? { width: 1000, height: 700 },
    reducedMotion: options.reducedMotion ?? "no-preference",
    colorScheme: options.colorScheme ?? "light",
    locale: "es-ES",
  });
  context.setDefaultTimeout(options.timeoutMs ?? 10_000);
  const page = await context.newPage();
  const { shell, answer } = createShell(page, run.backend);
  await context.exposeBinding("__trelvikShellInvoke", (source, command, args) => answer(source, command, args));
  if (options.shell !== false) await context.addInitScript(installShellStandIn);
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  const open = async (path = "/") => {
    await page.goto(new URL(path, run.baseUrl).href);
  };
  const shot = async (label) => {
    const theme = (await page.evaluate(() => document.documentElement.classList.contains("dark"))) ? "dark" : "light";
    await page.screenshot({ path: join(shotsDir, `${slug(name)}-${slug(label)}-${theme}.png`) });
  };
  try {
    await body({ page, context, shell, backend: run.backend, open, shot, baseUrl: run.baseUrl });
    if (pageErrors.length > 0) throw new Error(`the page threw: ${pageErrors.map((e) => e.stack ?? e).join("\n")}`);
    return null;
  } catch (error) {
    await page.screenshot({ path: join(shotsDir, `FAILED-${slug(name)}.png`) }).catch(() => {});
    return error;
  } finally {
    await context.close().catch(() => {});
  }
}
