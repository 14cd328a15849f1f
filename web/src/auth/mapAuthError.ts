// One Spanish sentence for any sign-in failure. The backend's raw message is never shown.
import { isAuthApiError, isAuthError, isAuthRetryableFetchError } from "@supabase/supabase-js";

const connectionSentence = "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.";
const serviceSentence = "El servicio de Trelvik no responde. Intenta de nuevo en unos minutos.";
const networkPattern = /failed to fetch|load failed|network request failed|network[^\n\r]*timed out/i;

const rows: ReadonlyArray<readonly [RegExp, string]> = [
  [/invalid login credentials/i, "Correo o contraseña incorrectos."],
  [
    /already registered|already been registered|already exists/i,
    "Ya existe una cuenta con este correo. Inicia sesión o recupera tu contraseña.",
  ],
  [/password should be at least/i, "La contraseña debe tener al menos 6 caracteres."],
  [/email not confirmed/i, "Confirma tu correo desde el enlace que te enviamos y vuelve a intentarlo."],
  [/rate limit|for security purposes|too many/i, "Demasiados intentos. Espera un momento e intenta de nuevo."],
  [/unable to validate email|invalid format/i, "Revisa que el correo esté bien escrito."],
];

function errorMessage(failure: unknown): string | null {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null) {
    const { message } = failure as { message?: unknown };
    if (typeof message === "string") return message;
  }
  return null;
}

/** The sentence for a request that got no usable answer, told by the failure's kind: engines
 *  word the same failure differently (WebKit rejects an aborted fetch with "Fetch is aborted"
 *  and drops the abort's reason), so the wording cannot tell it. The backend client turns every
 *  failed fetch into a retryable error with status 0, a 5xx answer into one with that status,
 *  and an answer it cannot read into an unknown error. */
function unansweredSentence(failure: unknown): string | null {
  if (isAuthRetryableFetchError(failure)) return failure.status === 0 ? connectionSentence : serviceSentence;
  if (isAuthError(failure) && failure.name === "AuthUnknownError") return serviceSentence;
  if (isAuthApiError(failure) && failure.status >= 500) return serviceSentence;
  if (failure instanceof TypeError) return connectionSentence;
  const name = typeof failure === "object" && failure !== null ? (failure as { name?: unknown }).name : undefined;
  if (name === "AbortError" || name === "TimeoutError" || name === "NetworkError") return connectionSentence;
  return null;
}

export function mapAuthError(failure: unknown, fallback: string): string {
  const unanswered = unansweredSentence(failure);
  if (unanswered !== null) return unanswered;
  const message = errorMessage(failure);
  if (message === null) return fallback;
  if (networkPattern.test(message)) return connectionSentence;
  return rows.find(([pattern]) => pattern.test(message))?.[1] ?? fallback;
}
