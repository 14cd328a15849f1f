import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mapAuthError } from "../auth/mapAuthError";

vi.mock("./webConfig", () => ({
  webConfig: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "https://trelvik.supabase.co", supabaseAnonKey: "k" },
}));
const { backendFetch, backendTimeoutMs, forgetStoredSession, sessionStorageKey, signOutWaitMs, storedRefreshToken } =
  await import("./backendClient");
const { onRefusedRefresh } = await import("./refusedRefresh");

const hangingFetch = vi.fn<typeof fetch>(
  (_input, init) =>
    new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal?.reason))),
);
const settled = (promise: Promise<unknown>) =>
  Promise.race([promise.then(() => "answered", (error: Error) => error), Promise.resolve("waiting")]);

beforeEach(() => {
  vi.useFakeTimers();
  hangingFetch.mockClear();
  vi.stubGlobal("fetch", hangingFetch);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("backendFetch", () => {
  it("gives up on an unanswered sign-in request after 30 s with the connection sentence", async () => {
    const pending = backendFetch("https://trelvik.supabase.co/auth/v1/token?grant_type=password", { method: "POST" });
    await vi.advanceTimersByTimeAsync(backendTimeoutMs - 1);
    expect(await settled(pending)).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    const error = await pending.catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "TimeoutError" });
    expect(mapAuthError(error, "respaldo")).toBe(
      "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.",
    );
  });

  it("gives up on an unanswered logout sooner, as sign-out does not wait longer", async () => {
    const pending = backendFetch("https://trelvik.supabase.co/auth/v1/logout?scope=global", { method: "POST" });
    await vi.advanceTimersByTimeAsync(signOutWaitMs - 1);
    expect(await settled(pending)).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending.catch((e: unknown) => e)).toMatchObject({ name: "TimeoutError" });
  });

  it("leaves storage transfers and callers' own signals alone", async () => {
    const upload = backendFetch("https://trelvik.supabase.co/storage/v1/object/audio-uploads/a.mp3", { method: "POST" });
    const own = new AbortController();
    void backendFetch(new Request("https://trelvik.supabase.co/auth/v1/user"), { signal: own.signal });
    await vi.advanceTimersByTimeAsync(backendTimeoutMs * 3);
    expect(await settled(upload)).toBe("waiting");
    expect(hangingFetch.mock.calls[0][1]?.signal).toBeUndefined();
    expect(hangingFetch.mock.calls[1][1]?.signal).toBe(own.signal);
  });
});

describe("a refresh the backend refuses", () => {
  const token = "https://trelvik.supabase.co/auth/v1/token";
  it.each([
    ["refresh_token", 400, true],
    ["refresh_token", 401, true],
    ["refresh_token", 403, true],
    ["refresh_token", 404, true],
    // Worth asking again later: a time-out, a rate limit, a failing server.
    ["refresh_token", 408, false],
    ["refresh_token", 429, false],
    ["refresh_token", 503, false],
    ["refresh_token", 200, false],
    ["password", 400, false],
  ])("grant %s answered %i is reported: %s", async (grant, status, reported) => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status })));
    const refreshToken = `r-${grant}-${status}`;
    const refused: string[] = [];
    const stop = onRefusedRefresh((refusedToken) => refused.push(refusedToken));
    const answer = await backendFetch(`${token}?grant_type=${grant}`, {
      method: "POST",
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
    stop();
    expect(answer.status).toBe(status);
    expect(refused.filter((refusedToken) => refusedToken === refreshToken)).toEqual(reported ? [refreshToken] : []);
  });

  it("reaches a listener that comes after the refusal, as the page may mount after the client's first refresh", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 400 })));
    await backendFetch(`${token}?grant_type=refresh_token`, { method: "POST", body: JSON.stringify({ refresh_token: "r-early" }) });
    const heard: string[] = [];
    const stop = onRefusedRefresh((refreshToken) => heard.push(refreshToken));
    stop();
    expect(heard).toEqual(["r-early"]);
  });
});

describe("storedRefreshToken", () => {
  it("reads the stored session's refresh token; nothing or a damaged entry gives null", () => {
    expect(storedRefreshToken()).toBeNull();
    localStorage.setItem(sessionStorageKey, JSON.stringify({ access_token: "a", refresh_token: "r-1" }));
    expect(storedRefreshToken()).toBe("r-1");
    localStorage.setItem(sessionStorageKey, "{damaged");
    expect(storedRefreshToken()).toBeNull();
    localStorage.clear();
  });
});

describe("forgetStoredSession", () => {
  it("removes the session and the code verifier under the backend's key, nothing else", () => {
    expect(sessionStorageKey).toBe("sb-trelvik-auth-token");
    localStorage.setItem("sb-trelvik-auth-token", "{}");
    localStorage.setItem("sb-trelvik-auth-token-code-verifier", "v");
    localStorage.setItem("trelvik-theme", "dark");
    forgetStoredSession();
    expect(Object.keys(localStorage)).toEqual(["trelvik-theme"]);
    localStorage.clear();
  });
});
