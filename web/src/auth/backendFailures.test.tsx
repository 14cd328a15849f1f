// Sign-in and the session against the real backend client, over a fetch that fails the way
// WebKit's does: an aborted request rejects with "AbortError: Fetch is aborted" and the abort's
// reason is lost.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../lib/shell", () => ({ inShell: false, openUrl: vi.fn(), invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));
vi.mock("../lib/accountApi", () => ({ accountApi: { getMe: async () => ({ plan: "pro" }) } }));

type Answer = Response | "hang";
const routes = new Map<string, () => Answer>();
const requests: string[] = [];

/** Answers by "METHOD path?query" under the backend's origin; unlisted requests hang. */
const webkitFetch = vi.fn<typeof fetch>((input, init) => {
  const url = new URL(input instanceof Request ? input.url : String(input));
  const route = `${init?.method ?? "GET"} ${url.pathname}${url.search}`;
  requests.push(route);
  const answer = routes.get(route)?.() ?? "hang";
  if (answer !== "hang") return Promise.resolve(answer);
  return new Promise((_resolve, reject) =>
    init?.signal?.addEventListener("abort", () => reject(new DOMException("Fetch is aborted", "AbortError"))),
  );
});
const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

const passwordGrant = "POST /auth/v1/token?grant_type=password";
const refreshGrant = "POST /auth/v1/token?grant_type=refresh_token";
const connection = "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.";
const service = "El servicio de Trelvik no responde. Intenta de nuevo en unos minutos.";
const credentials = "Correo o contraseña incorrectos.";
const sessionEnded = "Tu sesión terminó. Vuelve a iniciar sesión para seguir.";

function Screen() {
  const { ready, session } = useAuth();
  if (!ready) return <p>cargando</p>;
  return session ? <p>dentro como {session.user.email}</p> : <AuthScreens />;
}
const renderWindow = () =>
  render(
    <ThemeProvider>
      <AuthProvider>
        <Screen />
      </AuthProvider>
    </ThemeProvider>,
  );

const nowSeconds = () => Math.floor(Date.now() / 1000);
function sessionBody(refreshToken: string, expiresIn: number) {
  return {
    access_token: "header.payload.signature",
    token_type: "bearer",
    expires_in: expiresIn,
    expires_at: nowSeconds() + expiresIn,
    refresh_token: refreshToken,
    user: { id: "u1", email: "demo@trelvik.local", aud: "authenticated", app_metadata: {}, user_metadata: {}, created_at: "" },
  };
}
const refused = () =>
  json(400, { code: "refresh_token_not_found", message: "Invalid Refresh Token: Refresh Token Not Found" });

// One clock for the whole file: the client starts its refresh ticker once, when it is made.
vi.useFakeTimers();
vi.stubGlobal("fetch", webkitFetch);
const { AuthProvider, useAuth } = await import("./AuthProvider");
const { AuthScreens } = await import("./AuthScreens");
const { sessionStorageKey } = await import("../lib/backendClient");
const { ThemeProvider } = await import("../lib/theme");

beforeEach(() => {
  routes.clear();
  requests.length = 0;
});
afterAll(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function signIn() {
  fireEvent.change(screen.getByLabelText("Correo"), { target: { value: "demo@trelvik.local" } });
  fireEvent.change(screen.getByLabelText("Contraseña", { selector: "input" }), { target: { value: "trelvik-demo" } });
  fireEvent.submit(screen.getByRole("button", { name: "Entrar" }).closest("form")!);
  await act(() => vi.advanceTimersByTimeAsync(0));
}

describe("a sign-in that gets no usable answer", () => {
  it.each([
    ["an unanswered token request, aborted after 30 s", () => "hang" as const, 30_000, connection],
    ["a 503", () => json(503, { message: "Service Unavailable" }), 0, service],
    ["a 500 with the backend's text", () => json(500, { code: "unexpected_failure", message: "Database error" }), 0, service],
    ["a 200 whose body is not JSON", () => new Response("<html>proxy</html>", { status: 200 }), 0, connection],
    ["an error body that is not JSON", () => new Response("<html>Forbidden</html>", { status: 403 }), 0, service],
  ])("%s shows the sentence for it, never the credentials one", async (_name, answer, waitMs, sentence) => {
    routes.set(passwordGrant, answer);
    renderWindow();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await signIn();
    await act(() => vi.advanceTimersByTimeAsync(waitMs));
    expect(requests.filter((r) => r === passwordGrant)).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toBe(sentence);
    expect(screen.getByRole("button", { name: "Entrar" })).toHaveProperty("disabled", false);
  });

  it("wrong credentials still say so", async () => {
    routes.set(passwordGrant, () => json(400, { code: "invalid_credentials", message: "Invalid login credentials" }));
    renderWindow();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await signIn();
    expect(screen.getByRole("alert").textContent).toBe(credentials);
  });
});

describe("a session whose refresh the backend refuses", () => {
  it("ends at once, though its access token still runs, and the sign-in screen says why", async () => {
    routes.set(passwordGrant, () => json(200, sessionBody("refresh-1", 3600)));
    renderWindow();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await signIn();
    expect(screen.getByText("dentro como demo@trelvik.local")).toBeTruthy();

    // The session is ended elsewhere; the client's refresh, 90 s or so before the access
    // token runs out, is refused.
    routes.set(refreshGrant, refused);
    await act(() => vi.advanceTimersByTimeAsync((3600 - 120) * 1000));
    expect(requests).toContain(refreshGrant);
    expect(screen.getByRole("alert").textContent).toBe(sessionEnded);
    expect(localStorage.getItem(sessionStorageKey)).toBeNull();

    // The next sign-in starts clean.
    routes.set(passwordGrant, () => json(200, sessionBody("refresh-2", 3600)));
    await signIn();
    expect(screen.getByText("dentro como demo@trelvik.local")).toBeTruthy();
  });

  it("a refresh that fails on the way keeps the session", async () => {
    routes.set(passwordGrant, () => json(200, sessionBody("refresh-1", 3600)));
    renderWindow();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await signIn();
    routes.set(refreshGrant, () => json(503, { message: "Service Unavailable" }));
    await act(() => vi.advanceTimersByTimeAsync((3600 - 120) * 1000));
    expect(requests).toContain(refreshGrant);
    expect(screen.getByText("dentro como demo@trelvik.local")).toBeTruthy();
  });
});
