// The API client over the desktop shell's HTTP fetch: a request whose answer nobody reads has
// still ended, so its time-out never cancels it afterwards; a request the native side could not
// make shows the native side's sentence.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("./webConfig", () => ({
  webConfig: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "https://trelvik.supabase.co", supabaseAnonKey: "k" },
}));
vi.mock("./backendClient", () => ({
  backendClient: { auth: { getSession: async () => ({ data: { session: null } }) } },
}));
vi.mock("./shell", async (original) => ({
  inShell: true,
  shellFetch: (await original<typeof import("./shell")>()).shellFetch,
}));

const { apiRequest, apiTimeoutMs, errorText } = await import("./apiClient");

const commands: string[] = [];
const body = new TextEncoder().encode('{"ok":true}');
const unreachable = "No pudimos completar la solicitud: no se pudo conectar con el servidor";
let sendFails = false;

beforeEach(() => {
  commands.length = 0;
  sendFails = false;
  vi.useFakeTimers();
  window.__TRELVIK_SHELL__ = {
    invoke: async (command: string) => {
      commands.push(command);
      if (command === "plugin:http|fetch") return 7;
      if (command === "plugin:http|fetch_send" && sendFails) throw unreachable;
      if (command === "plugin:http|fetch_send")
        return { status: 200, statusText: "OK", url: "https://www.trelvik.com/x", headers: [["content-type", "application/json"]] };
      if (command === "plugin:http|fetch_read_body") return Uint8Array.from([...body, 1]).buffer;
      return null;
    },
    listen: async () => async () => {},
  };
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TRELVIK_SHELL__;
});

it("a request whose answer is never read sends no late cancel and leaves no timer", async () => {
  await apiRequest("/api/generation-jobs/j1/cancel", { method: "POST" });
  expect(vi.getTimerCount()).toBe(0);
  await vi.advanceTimersByTimeAsync(apiTimeoutMs * 2);
  expect(commands.filter((c) => c.startsWith("plugin:http|fetch_cancel"))).toEqual([]);
});

it("a request the native side could not make shows its sentence, not the fallback", async () => {
  sendFails = true;
  const failure = await apiRequest("/api/actas").catch((error: unknown) => error);
  expect(errorText(failure, "No pudimos cargar tus actas.")).toBe(unreachable);
});
