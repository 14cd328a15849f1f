// The only module that touches the desktop shell's global (window.__TRELVIK_SHELL__). Every other
// module imports from here, so the page also runs in a plain browser (no global: `inShell` is
// false) and tests replace this one module (web tier) or the global (browser tier).
import { shellFetch as shellHttpFetch } from "../../../src/shell/plugins/page/shell_fetch.js";
import { ShellError } from "./shellError";

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface ShellBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __TRELVIK_SHELL__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const shell = typeof window === "undefined" ? undefined : window.__TRELVIK_SHELL__;
  if (!shell) throw new Error("La aplicación de escritorio no está disponible.");
  return shell;
}

/** True when the page runs inside the desktop shell. Read once, when the page loads. */
export const inShell: boolean = typeof window !== "undefined" && Boolean(window.__TRELVIK_SHELL__);

/** Calls a native command (or "plugin:NAME|COMMAND"). Rejects with what the native side sent. */
export function invoke<T>(command: string, args?: unknown): Promise<T> {
  try {
    return bridge().invoke(command, args ?? {}) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const unlisten = await bridge().listen(event, (e) => handler(e.payload as T));
  return () => {
    void unlisten();
  };
}

/** Sends an event to the native side's listeners (and the pages that listen to it). */
export function emit(event: string, payload: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload });
}

/** Opens a URL in the system browser through the shell's opener. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path: url });
}

/** A fetch-compatible function that sends the request through the shell's HTTP plug-in. The
 *  plug-in rejects a request that failed with the native side's sentence in a TypeError, as
 *  fetch would; it goes on as a ShellError, so that the page shows it and not an engine's text.
 *  Aborts and time-outs keep their own kind. */
export const shellFetch: typeof fetch = async (input, init) => {
  try {
    return await (shellHttpFetch as typeof fetch)(input, init);
  } catch (error) {
    throw error instanceof TypeError ? new ShellError(error.message) : error;
  }
};
