// The API client over the desktop shell's HTTP fetch: a request whose answer nobody reads has
// still ended, so its time-out never cancels it afterwards.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("./webConfig", () => ({
  webConfig: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "https://trelvik.supabase.co", supabaseAnonKey: "k" },
}));
vi.mock("./backendClient", () => ({
  backendClient: { auth: { getSession: async () => ({ data: { session: null } }) } },
}));
vi.mock("./shell", async () => ({
  inShell: true,
  shellFetch: (await import("../../../src/shell/plugins/page/shell_fetch.js")).shellFetch,
}));

const { apiRequest, apiTimeoutMs } = await import("./apiClient");

const commands: string[] = [];
const body = new TextEncoder().encode('{"ok":true}');

beforeEach(() => {
  commands.length = 0;
  vi.useFakeTimers();
  window.__TRELVIK_SHELL__ = {
    invoke: async (command: string) => {
      commands.push(command);
      if (command === "plugin:http|fetch") return 7;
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
