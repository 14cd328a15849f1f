// One Spanish sentence for any sign-in failure. The backend's raw message is never shown.

const connectionSentence = "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.";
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

export function mapAuthError(failure: unknown, fallback: string): string {
  const message = errorMessage(failure);
  if (message === null) return fallback;
  if (networkPattern.test(message)) return connectionSentence;
  return rows.find(([pattern]) => pattern.test(message))?.[1] ?? fallback;
}
