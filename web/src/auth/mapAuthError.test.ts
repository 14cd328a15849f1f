import { AuthApiError, AuthRetryableFetchError, AuthUnknownError } from "@supabase/supabase-js";
import { describe, expect, it } from "vitest";
import { mapAuthError } from "./mapAuthError";

const fallback = "Respaldo.";
const connection = "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.";
const service = "El servicio de Trelvik no responde. Intenta de nuevo en unos minutos.";

describe("mapAuthError", () => {
  it.each([
    ["Invalid login credentials", "Correo o contraseña incorrectos."],
    ["INVALID LOGIN CREDENTIALS", "Correo o contraseña incorrectos."],
    ["User already registered", "Ya existe una cuenta con este correo. Inicia sesión o recupera tu contraseña."],
    ["A user with this email address has already been registered", "Ya existe una cuenta con este correo. Inicia sesión o recupera tu contraseña."],
    ["Identity Already Exists", "Ya existe una cuenta con este correo. Inicia sesión o recupera tu contraseña."],
    ["Password should be at least 6 characters", "La contraseña debe tener al menos 6 caracteres."],
    ["Email not confirmed", "Confirma tu correo desde el enlace que te enviamos y vuelve a intentarlo."],
    ["email rate limit exceeded", "Demasiados intentos. Espera un momento e intenta de nuevo."],
    ["For security purposes, you can only request this after 60 seconds.", "Demasiados intentos. Espera un momento e intenta de nuevo."],
    ["Too Many Requests", "Demasiados intentos. Espera un momento e intenta de nuevo."],
    ["Unable to validate email address: invalid format", "Revisa que el correo esté bien escrito."],
    ["Invalid format", "Revisa que el correo esté bien escrito."],
    // The first matching row wins.
    ["invalid login credentials; too many", "Correo o contraseña incorrectos."],
    ["TypeError: Failed to fetch", connection],
    ["Load failed", connection],
    ["Network request failed", connection],
    ["network connection timed out", connection],
    // "network … timed out" counts only on one line; a row still applies after that.
    ["network down\nrequest timed out", fallback],
    ["Failed to fetch: too many", connection],
    ["Database error saving new user", fallback],
    ["", fallback],
  ])("an error reading %j → %j", (message, expected) => {
    expect(mapAuthError(new Error(message), fallback)).toBe(expected);
  });

  it("reads error-like objects, but never bare texts or other values", () => {
    expect(mapAuthError({ message: "Email not confirmed" }, fallback)).toBe(
      "Confirma tu correo desde el enlace que te enviamos y vuelve a intentarlo.",
    );
    for (const failure of ["Invalid login credentials", "failed to fetch", null, undefined, 42, {}]) {
      expect(mapAuthError(failure, fallback)).toBe(fallback);
    }
  });

  // The backend client wraps every fetch that failed into a retryable error carrying the
  // engine's text: WebKit's abort reads "Fetch is aborted", whatever the abort's reason was.
  it.each([
    ["WebKit's aborted fetch", new AuthRetryableFetchError("Fetch is aborted", 0), connection],
    ["a time-out's own text", new AuthRetryableFetchError("The operation timed out.", 0), connection],
    ["an answer that was not JSON", new AuthRetryableFetchError("JSON Parse error: Unexpected EOF", 0), connection],
    ["a 503", new AuthRetryableFetchError("Service Unavailable", 503), service],
    ["a 502 without a body", new AuthRetryableFetchError("{}", 502), service],
    ["an error answer it could not read", new AuthUnknownError("Unexpected token '<'", new SyntaxError()), service],
    ["a 500 with the backend's message", new AuthApiError("Database error saving new user", 500, "unexpected_failure"), service],
    ["an abort thrown as it is", new DOMException("Fetch is aborted", "AbortError"), connection],
    ["a time-out thrown as it is", new DOMException("signal timed out", "TimeoutError"), connection],
    ["a fetch TypeError in any wording", new TypeError("Could not connect to the server."), connection],
    // A refusal keeps its own sentence.
    ["wrong credentials", new AuthApiError("Invalid login credentials", 400, "invalid_credentials"), "Correo o contraseña incorrectos."],
    ["a rate limit", new AuthApiError("email rate limit exceeded", 429, "over_email_send_rate_limit"), "Demasiados intentos. Espera un momento e intenta de nuevo."],
  ])("%s gives its sentence by kind, never the fallback", (_name, failure, expected) => {
    expect(mapAuthError(failure, "Correo o contraseña incorrectos.")).toBe(expected);
  });
});
