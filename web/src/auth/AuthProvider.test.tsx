import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "@supabase/supabase-js";

type StateChange = (event: string, session: Session | null) => void;
const backend = vi.hoisted(() => ({
  getSession: vi.fn(),
  onAuthStateChange: vi.fn(),
  signOut: vi.fn(),
  unsubscribe: vi.fn(),
  stateChange: null as null | ((event: string, session: never) => void),
}));
const getMe = vi.hoisted(() => vi.fn());
const ensureDeepLinkListener = vi.hoisted(() => vi.fn(async () => {}));
const forgetStoredSession = vi.hoisted(() => vi.fn());
const stored = vi.hoisted(() => ({ refreshToken: null as string | null }));
vi.mock("../lib/backendClient", () => ({
  backendClient: { auth: backend },
  forgetStoredSession,
  signOutWaitMs: 3_000,
  storedRefreshToken: () => stored.refreshToken,
}));
vi.mock("../lib/accountApi", () => ({ accountApi: { getMe } }));
vi.mock("./deepLink", () => ({ ensureDeepLinkListener }));

const { AuthProvider, useAuth } = await import("./AuthProvider");
const { reportRefusedRefresh } = await import("../lib/refusedRefresh");

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
const session = (id: string, token = `tok-${id}`) =>
  ({ access_token: token, user: { id, email: `${id}@trelvik.local` } }) as unknown as Session;
const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;
const stateChange: StateChange = (event, value) => act(() => backend.stateChange?.(event, value as never));

beforeEach(() => {
  vi.clearAllMocks();
  backend.getSession.mockResolvedValue({ data: { session: null }, error: null });
  backend.onAuthStateChange.mockImplementation((callback: StateChange) => {
    backend.stateChange = callback;
    return { data: { subscription: { unsubscribe: backend.unsubscribe } } };
  });
  backend.signOut.mockResolvedValue({ error: null });
});

describe("AuthProvider", () => {
  it("is not ready until the stored session has been looked at, then has it", async () => {
    const lookUp = deferred<unknown>();
    backend.getSession.mockReturnValue(lookUp.promise);
    getMe.mockResolvedValue({ plan: "pro" });
    const { result } = renderHook(useAuth, { wrapper });
    expect(result.current).toMatchObject({ ready: false, session: null, plan: null });
    expect(ensureDeepLinkListener).toHaveBeenCalled();
    await act(async () => lookUp.resolve({ data: { session: session("u1") } }));
    expect(result.current.ready).toBe(true);
    expect(result.current.session?.user.id).toBe("u1");
    expect(result.current.plan).toBe("pro");
  });

  it("a failed look-up is ready without a session; so is a first state change", async () => {
    backend.getSession.mockRejectedValue(new Error("storage"));
    const { result } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    expect(result.current).toMatchObject({ ready: true, session: null });

    backend.getSession.mockReturnValue(new Promise(() => {}));
    const second = renderHook(useAuth, { wrapper });
    stateChange("INITIAL_SESSION", null);
    expect(second.result.current.ready).toBe(true);
  });

  it("keeps the plan over a token refresh, clears it first for another user", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    getMe.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { result } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    stateChange("SIGNED_IN", session("u1"));
    await act(async () => first.resolve({ plan: "enterprise" }));
    expect(result.current.plan).toBe("enterprise");

    stateChange("TOKEN_REFRESHED", session("u1", "tok-new"));
    expect(result.current.session?.access_token).toBe("tok-new");
    expect(result.current.plan).toBe("enterprise");
    expect(getMe).toHaveBeenCalledTimes(1);

    stateChange("SIGNED_IN", session("u2"));
    expect(result.current.plan).toBeNull();
    await act(async () => second.resolve({ plan: "plan-nuevo" }));
    expect(result.current.plan).toBe("plan-nuevo");
  });

  it("drops a late plan answer for a user who signed out, or who was replaced", async () => {
    const late = deferred<unknown>();
    const forU2 = deferred<unknown>();
    getMe.mockReturnValueOnce(late.promise).mockReturnValueOnce(forU2.promise);
    const { result } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    stateChange("SIGNED_IN", session("u1"));
    stateChange("SIGNED_IN", session("u2"));
    await act(async () => late.resolve({ plan: "pro" }));
    expect(result.current.plan).toBeNull();
    stateChange("SIGNED_OUT", null);
    await act(async () => forU2.resolve({ plan: "lite" }));
    expect(result.current).toMatchObject({ session: null, plan: null });
  });

  it("a failed or plan-less /api/me leaves the plan null without retrying", async () => {
    getMe.mockRejectedValueOnce(new Error("500")).mockResolvedValueOnce({});
    const { result } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    stateChange("SIGNED_IN", session("u1"));
    await act(async () => {});
    stateChange("TOKEN_REFRESHED", session("u1", "t2"));
    await act(async () => {});
    expect(result.current.plan).toBeNull();
    expect(getMe).toHaveBeenCalledTimes(1);
    stateChange("SIGNED_IN", session("u3"));
    await act(async () => {});
    expect(result.current.plan).toBeNull();
  });

  it("shows no render of a new user with the previous user's plan", async () => {
    getMe.mockResolvedValueOnce({ plan: "pro" }).mockReturnValueOnce(new Promise(() => {}));
    const seen: string[] = [];
    const Probe = () => {
      const { session: current, plan } = useAuth();
      seen.push(`${current?.user.id ?? "-"}:${plan}`);
      return null;
    };
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await act(async () => {});
    stateChange("SIGNED_IN", session("u1"));
    await act(async () => {});
    expect(seen).toContain("u1:pro");
    seen.length = 0;
    stateChange("SIGNED_IN", session("u2"));
    await act(async () => {});
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((entry) => entry === "u2:null")).toBe(true);
  });

  // The client resolves with {error} and keeps the session when the logout does not go through;
  // signing out must still sign out here.
  it.each([
    ["confirmed", () => Promise.resolve({ error: null }), false],
    ["answered by a network failure", () => Promise.resolve({ error: Object.assign(new Error("Failed to fetch"), { status: 0 }) }), true],
    ["answered 502", () => Promise.resolve({ error: Object.assign(new Error("Bad Gateway"), { status: 502 }) }), true],
    ["rejected", () => Promise.reject(new TypeError("Failed to fetch")), true],
    ["never answered", () => new Promise(() => {}), true],
  ])("signs out when the logout is %s", async (_name, answer, forgets) => {
    vi.useFakeTimers();
    try {
      backend.signOut.mockImplementation(answer);
      const { result } = renderHook(useAuth, { wrapper });
      await act(async () => {});
      stateChange("SIGNED_IN", session("u1"));
      let done = false;
      await act(async () => {
        void result.current.signOut().then(() => (done = true));
        await vi.advanceTimersByTimeAsync(3_000);
      });
      expect(done).toBe(true);
      expect(backend.signOut).toHaveBeenCalledWith();
      expect(forgetStoredSession).toHaveBeenCalledTimes(forgets ? 1 : 0);
      if (forgets) expect(result.current.session).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("unmounting unsubscribes from the client's state changes", async () => {
    const { unmount } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    unmount();
    expect(backend.unsubscribe).toHaveBeenCalled();
  });

  it("useAuth outside a provider gives the signed-out default", async () => {
    const Probe = () => {
      const { ready, session: current, plan } = useAuth();
      return <p>{JSON.stringify({ ready, current, plan })}</p>;
    };
    render(<Probe />);
    expect(screen.getByText('{"ready":false,"current":null,"plan":null}')).toBeTruthy();
  });

  it("a refused refresh of the stored session ends it and marks it ended until the next session", async () => {
    backend.getSession.mockResolvedValue({ data: { session: session("u1") } });
    getMe.mockResolvedValue({ plan: "pro" });
    const { result } = renderHook(useAuth, { wrapper });
    await act(async () => {});
    expect(result.current).toMatchObject({ session: { user: { id: "u1" } }, sessionEnded: false });

    // A refusal of an older token: the session in force is another one.
    stored.refreshToken = "r-2";
    act(() => reportRefusedRefresh("r-1"));
    expect(result.current.session?.user.id).toBe("u1");
    expect(forgetStoredSession).not.toHaveBeenCalled();

    act(() => reportRefusedRefresh("r-2"));
    expect(result.current).toMatchObject({ session: null, ready: true, plan: null, sessionEnded: true });
    expect(forgetStoredSession).toHaveBeenCalledTimes(1);
    // The client's own sign-out notice that follows keeps the mark.
    stateChange("SIGNED_OUT", null);
    expect(result.current.sessionEnded).toBe(true);
    stateChange("SIGNED_IN", session("u1"));
    expect(result.current).toMatchObject({ session: { user: { id: "u1" } }, sessionEnded: false });
  });
});
