import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "../lib/theme";

const auth = vi.hoisted(() => ({
  signInWithPassword: vi.fn(),
  signUp: vi.fn(),
  resetPasswordForEmail: vi.fn(),
}));
const startOAuthSignIn = vi.hoisted(() => vi.fn());
vi.mock("../lib/backendClient", () => ({ backendClient: { auth } }));
vi.mock("../lib/webConfig", () => ({
  webConfig: { apiBaseUrl: "https://www.trelvik.com", supabaseUrl: "", supabaseAnonKey: "" },
}));
vi.mock("./oauth", async (original) => ({ ...(await original<typeof import("./oauth")>()), startOAuthSignIn }));
vi.mock("../lib/shell", () => ({ inShell: false, openUrl: vi.fn(async () => {}), invoke: vi.fn(), listen: vi.fn() }));

const { AuthScreens } = await import("./AuthScreens");
const { broadcastOAuthResult } = await import("./oauthResult");
const { openUrl } = await import("../lib/shell");

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider>{children}</ThemeProvider>;
const renderScreens = () => {
  const user = userEvent.setup({ delay: null });
  render(<AuthScreens />, { wrapper });
  return user;
};
const password = () => screen.getByLabelText("Contraseña", { selector: "input" });

beforeEach(() => {
  vi.clearAllMocks();
  auth.signInWithPassword.mockResolvedValue({ error: null });
  auth.signUp.mockResolvedValue({ error: null });
  auth.resetPasswordForEmail.mockResolvedValue({ error: null });
});

describe("sign-in", () => {
  it("sends the trimmed e-mail and the password as typed; a second press while busy sends nothing", async () => {
    const answer = deferred<{ error: null }>();
    auth.signInWithPassword.mockReturnValue(answer.promise);
    const user = renderScreens();
    await user.type(screen.getByLabelText("Correo"), "demo@trelvik.local");
    await user.type(password(), " pass word ");
    await user.click(screen.getByRole("button", { name: "Entrar" }));
    const busy = screen.getByRole("button", { name: "Entrando…" });
    expect(busy).toHaveProperty("disabled", true);
    expect(busy.getAttribute("aria-busy")).toBe("true");
    fireEvent.submit(busy.closest("form")!);
    expect(auth.signInWithPassword).toHaveBeenCalledTimes(1);
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: "demo@trelvik.local", password: " pass word " });
    await act(async () => answer.resolve({ error: null }));
    expect(screen.getByRole("button", { name: "Entrar" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["an answer's error", () => auth.signInWithPassword.mockResolvedValue({ error: new Error("Invalid login credentials") }), "Correo o contraseña incorrectos."],
    ["a thrown network error", () => auth.signInWithPassword.mockRejectedValue(new TypeError("Failed to fetch")), "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo."],
    ["an unknown error", () => auth.signInWithPassword.mockResolvedValue({ error: new Error("Database error") }), "Correo o contraseña incorrectos."],
  ])("%s shows its sentence, cleared by typing in any field", async (_name, arrange, sentence) => {
    arrange();
    const user = renderScreens();
    await user.type(screen.getByLabelText("Correo"), "a@b.co");
    await user.type(password(), "secreto");
    await user.click(screen.getByRole("button", { name: "Entrar" }));
    expect((await screen.findByRole("alert")).textContent).toBe(sentence);
    await user.type(screen.getByLabelText("Correo"), "m");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("registration", () => {
  it("refuses a 5-character password itself when the web view lets it through", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Regístrate" }));
    await user.type(screen.getByLabelText("Nombre"), "Ana");
    await user.type(screen.getByLabelText("Correo"), "ana@trelvik.local");
    await user.type(password(), "12345");
    fireEvent.submit(password().closest("form")!);
    expect((await screen.findByRole("alert")).textContent).toBe("La contraseña debe tener al menos 6 caracteres.");
    expect(auth.signUp).not.toHaveBeenCalled();
    expect(password().getAttribute("minLength")).toBe("6");
    expect(password().getAttribute("aria-describedby")).toBe("register-password-hint");
    expect(screen.getByText("Mínimo 6 caracteres.").id).toBe("register-password-hint");
  });

  it("sends a blank name as an empty full_name, then shows the trimmed e-mail", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Regístrate" }));
    await user.type(screen.getByLabelText("Nombre"), "   ");
    fireEvent.change(screen.getByLabelText("Correo"), { target: { value: "  ana@trelvik.local  " } });
    await user.type(password(), "secreto");
    fireEvent.submit(password().closest("form")!);
    await screen.findByRole("heading", { name: "Revisa tu correo" });
    expect(auth.signUp).toHaveBeenCalledWith({
      email: "ana@trelvik.local",
      password: "secreto",
      options: { emailRedirectTo: "https://www.trelvik.com/auth/callback", data: { full_name: "" } },
    });
    expect(screen.getByText("ana@trelvik.local").tagName).toBe("STRONG");
    await user.click(screen.getByRole("button", { name: "Volver al inicio de sesión" }));
    expect(screen.getByLabelText("Correo")).toHaveProperty("value", "");
  });
});

describe("recovery", () => {
  it("asks for the reset mail with the update-password return and shows the trimmed e-mail", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "¿Olvidaste tu contraseña?" }));
    fireEvent.change(screen.getByLabelText("Correo"), { target: { value: " lite@trelvik.local " } });
    fireEvent.submit(screen.getByLabelText("Correo").closest("form")!);
    await screen.findByRole("heading", { name: "Revisa tu correo" });
    expect(auth.resetPasswordForEmail).toHaveBeenCalledWith("lite@trelvik.local", {
      redirectTo: "https://www.trelvik.com/auth/callback?next=/auth/update-password",
    });
    expect(screen.getByText(/Si esa cuenta existe/).textContent).toBe(
      "Si esa cuenta existe, te enviamos un enlace a lite@trelvik.local para restablecer tu contraseña.",
    );
  });

  it("a failure keeps the form with the recovery sentence", async () => {
    auth.resetPasswordForEmail.mockResolvedValue({ error: new Error("email rate limit exceeded") });
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "¿Olvidaste tu contraseña?" }));
    await user.type(screen.getByLabelText("Correo"), "x@trelvik.local");
    await user.click(screen.getByRole("button", { name: "Enviar enlace" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Demasiados intentos. Espera un momento e intenta de nuevo.");
    expect(screen.getByLabelText("Correo")).toHaveProperty("value", "x@trelvik.local");
  });
});

describe("form checks", () => {
  const input = (label: string) => screen.getByLabelText(label, { selector: "input" }) as HTMLInputElement;

  it("stop an incomplete form with Spanish sentences, and a corrected field lets it go", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Entrar" }));
    expect(auth.signInWithPassword).not.toHaveBeenCalled();
    expect(input("Correo").validationMessage).toBe("Completa este campo.");
    expect(input("Contraseña").validationMessage).toBe("Completa este campo.");

    await user.type(input("Correo"), "ana");
    expect(input("Correo").reportValidity()).toBe(false);
    expect(input("Correo").validationMessage).toBe("Escribe un correo válido, como nombre@empresa.com.");
    await user.type(input("Correo"), "@trelvik.local");
    await user.type(password(), "secreto");
    expect(input("Correo").validationMessage).toBe("");
    await user.click(screen.getByRole("button", { name: "Entrar" }));
    expect(auth.signInWithPassword).toHaveBeenCalledTimes(1);
  });

  it("speak Spanish on the registration and recovery forms too", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Regístrate" }));
    await user.click(screen.getByRole("button", { name: "Crear cuenta" }));
    expect(auth.signUp).not.toHaveBeenCalled();
    for (const label of ["Nombre", "Correo", "Contraseña"]) expect(input(label).validationMessage).toBe("Completa este campo.");
    await user.click(screen.getByRole("button", { name: "Inicia sesión" }));
    await user.click(screen.getByRole("button", { name: "¿Olvidaste tu contraseña?" }));
    await user.click(screen.getByRole("button", { name: "Enviar enlace" }));
    expect(auth.resetPasswordForEmail).not.toHaveBeenCalled();
    expect(input("Correo").validationMessage).toBe("Completa este campo.");
  });
});

describe("password field", () => {
  it("shows and hides the text and warns while Caps Lock is on", async () => {
    const user = renderScreens();
    const toggle = screen.getByRole("button", { name: "Mostrar contraseña" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(toggle.getAttribute("aria-controls")).toBe("login-password");
    expect(toggle.getAttribute("type")).toBe("button");
    await user.click(toggle);
    expect(password().getAttribute("type")).toBe("text");
    expect(screen.getByRole("button", { name: "Ocultar contraseña" }).getAttribute("aria-pressed")).toBe("true");

    expect(password().hasAttribute("aria-describedby")).toBe(false);
    fireEvent(password(), new KeyboardEvent("keydown", { key: "A", modifierCapsLock: true, bubbles: true } as KeyboardEventInit));
    const warning = screen.getByRole("status");
    expect(warning.textContent).toBe("El bloqueo de mayúsculas está activado.");
    expect(password().getAttribute("aria-describedby")).toBe(warning.id);
    fireEvent.blur(password());
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("provider buttons", () => {
  it("open, wait, and end on a result; only waiting buttons show a failed result", async () => {
    startOAuthSignIn.mockResolvedValue(undefined);
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Continuar con Google" }));
    const waiting = screen.getByRole("button", { name: "Termina en Google..." });
    expect(waiting).toHaveProperty("disabled", true);
    expect(screen.getByText(/Volvemos a esta ventana en cuanto lo apruebes\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Continuar con Apple" })).toHaveProperty("disabled", false);

    act(() => broadcastOAuthResult({ error: "No pudimos completar el inicio de sesión. Intenta de nuevo." }));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "No pudimos completar el inicio de sesión. Intenta de nuevo.",
    ]);
    expect(screen.getByRole("button", { name: "Continuar con Google" })).toHaveProperty("disabled", false);

    await user.click(screen.getByRole("button", { name: "Continuar con Apple" }));
    await user.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(screen.getByRole("button", { name: "Continuar con Apple" })).toHaveProperty("disabled", false);
    act(() => broadcastOAuthResult({ error: "otra" }));
    expect(screen.getAllByRole("alert")).toHaveLength(1);
  });

  it("shows «Abriendo el navegador...» while opening and the opening failure's sentence", async () => {
    const opening = deferred<void>();
    startOAuthSignIn.mockReturnValueOnce(opening.promise.then(() => Promise.reject("no browser")));
    const user = renderScreens();
    await user.click(screen.getByRole("button", { name: "Continuar con Apple" }));
    expect(screen.getByRole("button", { name: "Abriendo el navegador..." })).toHaveProperty("disabled", true);
    await act(async () => opening.resolve());
    expect(screen.getByRole("alert").textContent).toBe("No pudimos abrir Apple. Intenta de nuevo.");
    expect(screen.getByRole("button", { name: "Continuar con Apple" })).toHaveProperty("disabled", false);
  });
});

describe("terms line and theme toggle", () => {
  it("opens the maker's pages and toggles the theme", async () => {
    const user = renderScreens();
    await user.click(screen.getByRole("link", { name: "Términos" }));
    await user.click(screen.getByRole("link", { name: "Política de Privacidad" }));
    expect(vi.mocked(openUrl).mock.calls).toEqual([
      ["https://www.trelvik.com/terminos"],
      ["https://www.trelvik.com/privacidad"],
    ]);
    await user.click(screen.getByRole("button", { name: "Cambiar a modo oscuro" }));
    expect(screen.getByRole("button", { name: "Cambiar a modo claro" })).toBeTruthy();
  });
});
