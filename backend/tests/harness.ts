// Starts a local backend on free ports with its own data folder, for one test file.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";

const backendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const anonKey: string = JSON.parse(
  readFileSync(path.join(backendDir, "..", "config", "profiles", "development.json"), "utf8"),
).supabaseAnonKey;
export const demo = { email: "demo@trelvik.local", password: "trelvik-demo" };

/** `count` distinct free ports: every listener stays open until all are chosen, or two calls in a
 * row could be handed the same port and the server's second listen would fail. */
export async function freePorts(count: number): Promise<number[]> {
  const servers = Array.from({ length: count }, () => createServer());
  try {
    return await Promise.all(
      servers.map(
        (s) =>
          new Promise<number>((resolve, reject) => {
            s.once("error", reject);
            s.listen(0, "127.0.0.1", () => resolve((s.address() as { port: number }).port));
          }),
      ),
    );
  } finally {
    await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  }
}

export interface Backend {
  authUrl: string;
  webUrl: string;
  dataDir: string;
  output: () => string;
  /** Ends the server (SIGTERM; SIGKILL to stand for a crash) and answers its exit code. */
  stop(signal?: NodeJS.Signals): Promise<number | null>;
  /** A client library instance as the page makes it (PKCE, own storage). */
  client(): SupabaseClient;
  control(pathname: string, body?: unknown): Promise<unknown>;
}

export interface StartOptions {
  dataDir?: string;
  env?: Record<string, string>;
}

/** Starts the server and resolves once it printed "ready"; rejects with its output otherwise. */
export async function startBackend(options: StartOptions = {}): Promise<Backend> {
  const dataDir = options.dataDir ?? mkdtempSync(path.join(tmpdir(), "trelvik-backend-test-"));
  const [freeAuth, freeWeb] = await freePorts(2);
  const authPort = Number(options.env?.TRELVIK_BACKEND_AUTH_PORT ?? freeAuth);
  const webPort = Number(options.env?.TRELVIK_BACKEND_WEB_PORT ?? freeWeb);
  const child: ChildProcess = spawn(path.join(backendDir, "start"), {
    env: {
      ...process.env,
      TRELVIK_BACKEND_DATA: dataDir,
      TRELVIK_BACKEND_AUTH_PORT: String(authPort),
      TRELVIK_BACKEND_WEB_PORT: String(webPort),
      TRELVIK_BACKEND_TEST: "1",
      TRELVIK_BACKEND_STEP_MS: "100",
      ...options.env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout!.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr!.on("data", (d: Buffer) => (output += d.toString()));
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "ready" within 30 s:\n${output}`)), 30_000);
    const check = () => {
      if (/^ready$/m.test(output)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout!.on("data", check);
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`the server ended (${code}) before "ready":\n${output}`));
    });
  });
  const authUrl = `http://localhost:${authPort}`;
  const webUrl = `http://127.0.0.1:${webPort}`;
  return {
    authUrl,
    webUrl,
    dataDir,
    output: () => output,
    async stop(signal: NodeJS.Signals = "SIGTERM") {
      if (child.exitCode === null) child.kill(signal);
      const code = await exited;
      if (!options.dataDir) rmSync(dataDir, { recursive: true, force: true });
      return code;
    },
    client() {
      const store = new Map<string, string>();
      return createClient(authUrl, anonKey, {
        auth: {
          flowType: "pkce",
          persistSession: true,
          autoRefreshToken: false,
          detectSessionInUrl: false,
          storage: {
            getItem: (k) => store.get(k) ?? null,
            setItem: (k, v) => void store.set(k, v),
            removeItem: (k) => void store.delete(k),
          },
        },
      });
    },
    async control(pathname, body) {
      const res = await fetch(`${webUrl}${pathname}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" } });
      if (!res.ok) throw new Error(`${pathname}: ${res.status} ${await res.text()}`);
      return res.json();
    },
  };
}

/** Starts a server with the given env and ends it, for the whole output of a run that fails. */
export async function runToEnd(env: Record<string, string>, dataDir: string): Promise<{ code: number | null; output: string }> {
  const [authPort, webPort] = await freePorts(2);
  const child = spawn(path.join(backendDir, "start"), {
    env: { ...process.env, TRELVIK_BACKEND_DATA: dataDir, TRELVIK_BACKEND_AUTH_PORT: String(authPort), TRELVIK_BACKEND_WEB_PORT: String(webPort), ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr.on("data", (d: Buffer) => (output += d.toString()));
  const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
  const code = await new Promise<number | null>((resolve) => child.once("exit", resolve));
  clearTimeout(timer);
  return { code, output };
}

export const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** check() again every 20 ms until it gives something truthy, which is answered; fails after 10 s. */
export async function waitFor<T>(check: () => Promise<T | false | undefined | null>, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`still not so after ${timeoutMs} ms: ${check}`);
    await pause(20);
  }
}
