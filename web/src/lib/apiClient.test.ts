import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toWebConfig } from "./webConfig";

const state = vi.hoisted(() => ({
  config: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "", supabaseAnonKey: "" },
  token: null as string | null,
}));
vi.mock("./webConfig", async (original) => ({
  ...(await original<typeof import("./webConfig")>()),
  webConfig: state.config,
}));
vi.mock("./backendClient", () => ({
  backendClient: {
    auth: {
      getSession: async () => ({
        data: { session: state.token ? { access_token: state.token } : null },
      }),
    },
  },
}));
vi.mock("./shell", () => ({ inShell: false, shellFetch: () => Promise.reject(new Error("unused")) }));

const api = await import("./apiClient");
const { ApiClientError, apiJson, apiRequest, errorText, jsonBody, pickErrorMessage, readErrorBody } = api;
const { ShellError } = await import("./shellError");

const fetchMock = vi.fn<typeof fetch>();
function sentRequest(call = 0): { url: string; init: RequestInit; headers: Headers } {
  const [url, init = {}] = fetchMock.mock.calls[call];
  return { url: String(url), init, headers: new Headers(init.headers) };
}
const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

beforeEach(() => {
  state.token = null;
  state.config.apiBaseUrl = "https://www.trelvik.com";
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the API's base URL", () => {
  it.each([
    ["https://www.trelvik.com", "https://www.trelvik.com/api/me"],
    ["https://www.trelvik.com/", "https://www.trelvik.com/api/me"],
    ["https://www.trelvik.com//", "https://www.trelvik.com//api/me"],
  ])("%s joins to %s", async (base, expected) => {
    state.config.apiBaseUrl = toWebConfig({ ...state.config, apiBaseUrl: base }).apiBaseUrl;
    fetchMock.mockImplementation(async () => json(200, {}));
    await apiRequest("/api/me");
    expect(sentRequest().url).toBe(expected);
  });
});

describe("apiRequest", () => {
  it("sends the session's bearer token, and no Authorization while signed out", async () => {
    fetchMock.mockImplementation(async () => json(200, {}));
    await apiRequest("/api/me");
    expect(sentRequest(0).headers.has("Authorization")).toBe(false);
    state.token = "tok-1";
    await apiRequest("/api/me");
    expect(sentRequest(1).headers.get("Authorization")).toBe("Bearer tok-1");
  });

  it("lays the caller's headers over the authorization and keeps the method and body", async () => {
    state.token = "tok-1";
    fetchMock.mockImplementation(async () => json(200, {}));
    await apiRequest("/api/actas", { ...jsonBody("POST", { a: 1 }), headers: { Authorization: "Bearer mine", "Content-Type": "application/json" } });
    const { init, headers } = sentRequest();
    expect(headers.get("Authorization")).toBe("Bearer mine");
    expect(headers.get("Content-Type")).toBe("application/json");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"a":1}');
  });

  it("aborts after 30 s with a TimeoutError shown as the operation's own sentence; a caller's signal replaces the time-out", async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(
      (_url, init) =>
        new Promise((_resolve, reject) =>
          init?.signal?.addEventListener("abort", () => reject(init.signal?.reason)),
        ),
    );
    const pending = apiRequest("/api/me");
    const outcome = pending.then(() => "answered", (error: Error) => error);
    await vi.advanceTimersByTimeAsync(api.apiTimeoutMs - 1);
    expect(await Promise.race([outcome, Promise.resolve("waiting")])).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(DOMException);
    expect((error as DOMException).name).toBe("TimeoutError");
    expect(errorText(error, "No pudimos cargar tus actas.")).toBe("No pudimos cargar tus actas.");

    const own = new AbortController();
    void apiRequest("/api/me", { signal: own.signal }).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(sentRequest(1).init.signal).toBe(own.signal);
  });

  it.each([
    ["both keys", json(500, { error: "Falla interna", message: "otra" }), "Falla interna"],
    ["only message", json(422, { message: "Campo inválido" }), "Campo inválido"],
    ["neither key", json(500, { detail: "x" }), "La solicitud falló con estado 500"],
    ["a text body", new Response("<html>Bad gateway</html>", { status: 502 }), "La solicitud falló con estado 502"],
    ["an empty body", new Response(null, { status: 503 }), "La solicitud falló con estado 503"],
    ["broken JSON", new Response("{oops", { status: 500, headers: { "Content-Type": "application/json; charset=utf-8" } }), "La solicitud falló con estado 500"],
  ])("an error answer with %s throws ApiClientError(%#)", async (_name, response, message) => {
    fetchMock.mockResolvedValue(response);
    const error = await apiRequest("/api/me").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiClientError);
    expect(error).toMatchObject({ name: "ApiClientError", message, status: response.status });
  });

  it.each([
    ["answered", () => json(200, { plan: "pro" })],
    ["answered with an error", () => json(500, { error: "Falla" })],
    ["answered without a body", () => new Response(null, { status: 204 })],
  ])("leaves no time-out timer behind once %s", async (_name, answer) => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(async () => answer());
    const response = await apiRequest("/api/me").catch((e: unknown) => e);
    expect(vi.getTimerCount()).toBe(0);
    if (response instanceof Response) expect(response.status).toBe(answer().status);
  });

  it("hands over the answer's status, headers and body", async () => {
    fetchMock.mockResolvedValue(json(201, { id: "m1" }));
    const response = await apiRequest("/api/actas", jsonBody("POST", {}));
    expect(response.status).toBe(201);
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(await response.json()).toEqual({ id: "m1" });
  });

  it.each([
    ["an HTML page", new Response("<html></html>", { status: 200 })],
    ["JSON cut short", new Response('{"job": {"id": "j1"', { status: 201, headers: { "Content-Type": "application/json" } })],
    ["an empty body", new Response("", { status: 200, headers: { "Content-Type": "application/json" } })],
  ])("apiJson fails on %s, and the failure shows the operation's sentence", async (_name, response) => {
    fetchMock.mockResolvedValue(response);
    const failure = await apiJson("/api/generation-jobs/audio", jsonBody("POST", {})).then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).not.toBeNull();
    expect(errorText(failure, "No pudimos iniciar la generación del acta.")).toBe("No pudimos iniciar la generación del acta.");
    fetchMock.mockResolvedValue(json(200, { plan: "pro" }));
    await expect(apiJson("/api/me")).resolves.toEqual({ plan: "pro" });
  });
});

describe("reading error bodies", () => {
  it.each([
    ["JSON", json(400, { error: "e" }), { error: "e" }],
    ["text", new Response("plain", { status: 400 }), "plain"],
    ["JSON type, text body", new Response("nope", { status: 400, headers: { "Content-Type": "application/json" } }), null],
  ])("readErrorBody of %s", async (_name, response, expected) => {
    expect(await readErrorBody(response)).toEqual(expected);
  });

  it.each([
    [{ error: "a", message: "b" }, "a"],
    [{ error: null, message: "b" }, "b"],
    [{ error: "" }, ""],
    [{ error: { code: "E1" }, message: "b" }, "b"],
    [{ error: 42 }, "fb"],
    [{ message: ["x"] }, "fb"],
    [{}, "fb"],
    ["text", "fb"],
    [null, "fb"],
    [42, "fb"],
  ])("pickErrorMessage(%j) is %j", (body, expected) => {
    expect(pickErrorMessage(body, "fb")).toBe(expected);
  });

  it.each([
    [new ApiClientError("", 500, null), ""],
    [new ApiClientError("del API", 400, null), "del API"],
    [new ShellError("No pudimos completar la solicitud: no hay conexión"), "No pudimos completar la solicitud: no hay conexión"],
    [new ShellError(" "), "fb"],
    [new Error("La grabación supera los 50 MB"), "La grabación supera los 50 MB"],
    [new Error(""), "fb"],
    // What engines throw, each in its own English.
    [new TypeError("Load failed"), "fb"],
    [new TypeError("Failed to fetch"), "fb"],
    [new SyntaxError("JSON Parse error: Unexpected EOF"), "fb"],
    [new DOMException("Fetch is aborted", "AbortError"), "fb"],
    [new DOMException("signal timed out", "TimeoutError"), "fb"],
    [new RangeError("Invalid array length"), "fb"],
    // A client library's own error class.
    [new (class StorageUnknownError extends Error {})("Service Unavailable"), "fb"],
    ["texto suelto", "fb"],
    [{ message: "Failed to fetch" }, "fb"],
    [undefined, "fb"],
  ])("errorText(%s) is %j", (error, expected) => {
    expect(errorText(error, "fb")).toBe(expected);
  });
});
