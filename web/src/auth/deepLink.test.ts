import { beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({
  listen: vi.fn(),
  invoke: vi.fn(),
  openUrl: vi.fn(),
}));
const auth = vi.hoisted(() => ({
  exchangeCodeForSession: vi.fn(),
  signInWithOAuth: vi.fn(),
}));
vi.mock("../lib/shell", () => shell);
const { mapAuthError } = await import("./mapAuthError");
vi.mock("../lib/backendClient", () => ({ backendClient: { auth } }));

// The handled URLs and the listening flag live for the page's life: a fresh module per test.
async function load() {
  vi.resetModules();
  const deepLink = await import("./deepLink");
  const results = await import("./oauthResult");
  const oauth = await import("./oauth");
  const seen: Array<string | null> = [];
  results.onOAuthResult((result) => seen.push(result.error));
  return { ...deepLink, ...oauth, seen };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const exchangeSentence = "No pudimos completar el inicio de sesión. Intenta de nuevo.";

beforeEach(() => {
  vi.resetAllMocks();
  auth.exchangeCodeForSession.mockResolvedValue({ data: {}, error: null });
  shell.listen.mockResolvedValue(() => {});
  shell.invoke.mockResolvedValue(null);
  shell.openUrl.mockResolvedValue(undefined);
});

describe("handleDeepLinkUrl", () => {
  it.each([
    ["error without description", "trelvik-desktop://auth/callback?error=access_denied", [exchangeSentence], 0],
    ["error description", "trelvik-desktop://auth/callback?error_description=User+cancelled&code=c1", [exchangeSentence], 0],
    ["empty error", "trelvik-desktop://auth/callback?error=&code=c1", [null], 1],
    ["a code", "trelvik-desktop://auth/callback?code=c1", [null], 1],
    ["another host and path", "trelvik-desktop://elsewhere/x?code=c1", [null], 1],
    ["no code", "trelvik-desktop://auth/callback?state=x", [], 0],
    ["an empty code", "trelvik-desktop://auth/callback?code=", [], 0],
    ["another scheme", "https://trelvik.com/auth/callback?code=c1", [], 0],
    ["not a URL", "no es una url", [], 0],
  ])("%s", async (_name, url, broadcasts, exchanges) => {
    const { handleDeepLinkUrl, seen } = await load();
    await handleDeepLinkUrl(url);
    expect(seen).toEqual(broadcasts);
    expect(auth.exchangeCodeForSession).toHaveBeenCalledTimes(exchanges);
  });

  it("handles the same URL once, even when the first try is still running", async () => {
    const { handleDeepLinkUrl, seen } = await load();
    const url = "trelvik-desktop://auth/callback?code=once";
    await Promise.all([handleDeepLinkUrl(url), handleDeepLinkUrl(url)]);
    await handleDeepLinkUrl(url);
    expect(auth.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith("once");
    expect(seen).toEqual([null]);
  });

  it("a failed exchange broadcasts the mapped sentence", async () => {
    const { handleDeepLinkUrl, seen } = await load();
    auth.exchangeCodeForSession.mockResolvedValueOnce({ error: new Error("invalid flow state, no valid flow state found") });
    auth.exchangeCodeForSession.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await handleDeepLinkUrl("trelvik-desktop://auth/callback?code=a");
    await handleDeepLinkUrl("trelvik-desktop://auth/callback?code=b");
    expect(seen).toEqual([exchangeSentence, "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo."]);
  });
});

describe("ensureDeepLinkListener", () => {
  it("subscribes once, hands each event URL over in order and reads the launch URLs", async () => {
    const { ensureDeepLinkListener } = await load();
    shell.invoke.mockResolvedValueOnce(["trelvik-desktop://auth/callback?code=launch"]);
    await ensureDeepLinkListener();
    await ensureDeepLinkListener();
    expect(shell.listen).toHaveBeenCalledTimes(1);
    expect(shell.listen).toHaveBeenCalledWith("deep-link://new-url", expect.any(Function));
    expect(shell.invoke).toHaveBeenCalledWith("plugin:deep-link|get_current");
    const deliver = shell.listen.mock.calls[0][1] as (urls: unknown) => void;
    deliver(["trelvik-desktop://auth/callback?code=e1", "trelvik-desktop://auth/callback?code=launch", "x"]);
    deliver(null);
    await settle();
    expect(auth.exchangeCodeForSession.mock.calls.map(([code]) => code)).toEqual(["launch", "e1"]);
  });

  it("a failed subscription reads no launch URLs and is tried again next time", async () => {
    const { ensureDeepLinkListener } = await load();
    shell.listen.mockRejectedValueOnce("no bridge");
    await ensureDeepLinkListener();
    expect(shell.invoke).not.toHaveBeenCalled();
    await ensureDeepLinkListener();
    expect(shell.listen).toHaveBeenCalledTimes(2);
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it("ignores a failing launch-URL request", async () => {
    const { ensureDeepLinkListener } = await load();
    shell.invoke.mockRejectedValueOnce("refused");
    await expect(ensureDeepLinkListener()).resolves.toBe(true);
  });
});

describe("startOAuthSignIn", () => {
  // The page's start subscribes; a button pressed meanwhile must not open a browser whose
  // return nobody would hear.
  it.each([
    ["waits for the subscription being made", ["ok"], true],
    ["tries once more after it failed", ["fail", "ok"], true],
    ["opens nothing when the second try fails too", ["fail", "fail"], false],
  ])("%s", async (_name, outcomes, opened) => {
    const { ensureDeepLinkListener, startOAuthSignIn } = await load();
    auth.signInWithOAuth.mockResolvedValue({ data: { url: "http://localhost:54321/auth/v1/authorize" }, error: null });
    let finishFirst!: (outcome: string) => void;
    shell.listen.mockImplementationOnce(
      () => new Promise((resolve, reject) => (finishFirst = (o) => (o === "ok" ? resolve(() => {}) : reject("no bridge")))),
    );
    for (const later of outcomes.slice(1)) {
      if (later === "ok") shell.listen.mockResolvedValueOnce(() => {});
      else shell.listen.mockRejectedValueOnce("no bridge");
    }
    void ensureDeepLinkListener();
    const signIn = startOAuthSignIn("google").then(() => null, (e: unknown) => e);
    await settle();
    expect(auth.signInWithOAuth).not.toHaveBeenCalled();
    expect(shell.openUrl).not.toHaveBeenCalled();

    finishFirst(outcomes[0]);
    const failure = await signIn;
    expect(shell.listen).toHaveBeenCalledTimes(outcomes.length);
    expect(shell.openUrl).toHaveBeenCalledTimes(opened ? 1 : 0);
    expect(failure === null).toBe(opened);
    if (!opened) {
      expect(auth.signInWithOAuth).not.toHaveBeenCalled();
      expect(mapAuthError(failure, "No pudimos abrir Google. Intenta de nuevo.")).toBe(
        "No pudimos abrir Google. Intenta de nuevo.",
      );
    }
  });

  it("asks for the provider URL without redirecting and opens it in the system browser", async () => {
    const { startOAuthSignIn } = await load();
    auth.signInWithOAuth.mockResolvedValue({ data: { url: "http://localhost:54321/auth/v1/authorize?provider=google" }, error: null });
    await startOAuthSignIn("google");
    expect(shell.listen).toHaveBeenCalledTimes(1);
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({
      provider: "google",
      options: { redirectTo: "trelvik-desktop://auth/callback", skipBrowserRedirect: true },
    });
    expect(shell.openUrl).toHaveBeenCalledWith("http://localhost:54321/auth/v1/authorize?provider=google");
  });

  it.each([
    ["the backend's error", { data: { url: null }, error: new Error("provider disabled") }, undefined, "provider disabled"],
    ["no URL", { data: { url: null }, error: null }, undefined, "Apple no devolvió la URL de inicio de sesión"],
    ["the opener's failure", { data: { url: "http://x" }, error: null }, "no handler", "no handler"],
  ])("fails with %s", async (_name, answer, openFailure, expected) => {
    const { startOAuthSignIn } = await load();
    auth.signInWithOAuth.mockResolvedValue(answer);
    if (openFailure) shell.openUrl.mockRejectedValue(openFailure);
    const failure = await startOAuthSignIn("apple").then(() => null, (e: unknown) => e);
    expect(typeof failure === "string" ? failure : (failure as Error).message).toBe(expected);
  });
});
