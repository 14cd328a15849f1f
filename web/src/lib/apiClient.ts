// The client of the maker's web API. Inside the desktop shell requests go through the shell's
// HTTP plug-in (the web view's own fetch is held to the content-security policy, the plug-in to
// its URL scope); in a plain browser through the web view's fetch.
import { backendClient } from "./backendClient";
import { inShell, shellFetch } from "./shell";
import { ShellError } from "./shellError";
import { webConfig } from "./webConfig";

export const apiTimeoutMs = 30_000;

/** The transport, chosen once when the page loads. */
export const apiFetch: typeof fetch = inShell ? shellFetch : (input, init) => fetch(input, init);

/** An answer of the maker's API outside 200–299. */
export class ApiClientError extends Error {
  readonly status: number;
  readonly data: unknown;

  constructor(message: string, status: number, data: unknown) {
    super(message);
    this.name = "ApiClientError";
    this.status = status;
    this.data = data;
  }
}

/** The Authorization header of the current session (read locally), or no header. */
export async function authHeader(): Promise<Record<string, string>> {
  const { data } = await backendClient.auth.getSession();
  const token = data.session?.access_token;
  return token ? { Authorization: `Bearer ${token}` } : {};
}

/** The error body: parsed JSON under a JSON content type, else text; null when unreadable. */
export async function readErrorBody(response: Response): Promise<unknown> {
  try {
    const type = response.headers.get("content-type") ?? "";
    return type.includes("application/json") ? await response.json() : await response.text();
  } catch {
    return null;
  }
}

/** The body's `error` text, else its `message` text, else the fallback. */
export function pickErrorMessage(body: unknown, fallback: string): string {
  if (typeof body === "object" && body !== null) {
    const { error, message } = body as { error?: unknown; message?: unknown };
    if (typeof error === "string") return error;
    if (typeof message === "string") return message;
  }
  return fallback;
}

const nullBodyStatuses = [204, 205, 304];

/** The same answer with its body already read, so that the request has ended when it is handed
 *  over, whether or not the caller reads the body. */
async function readAnswer(response: Response): Promise<Response> {
  const body = nullBodyStatuses.includes(response.status) ? null : await response.arrayBuffer();
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

/** Sends `path` under the API's origin; an answer outside 200–299 throws an ApiClientError. The
 *  time-out covers the whole answer, body included, and ends with it: neither its timer nor the
 *  transport's abort listener outlives the request. */
export async function apiRequest(path: string, options: RequestInit = {}): Promise<Response> {
  const timeout = new AbortController();
  const timer = setTimeout(
    () => timeout.abort(new DOMException("signal timed out", "TimeoutError")),
    apiTimeoutMs,
  );
  try {
    const headers = new Headers(await authHeader());
    new Headers(options.headers).forEach((value, name) => headers.set(name, value));
    const response = await apiFetch(`${webConfig.apiBaseUrl}${path}`, {
      signal: timeout.signal,
      ...options,
      headers,
    });
    if (response.ok) return await readAnswer(response);
    const body = await readErrorBody(response);
    const message = pickErrorMessage(body, `La solicitud falló con estado ${response.status}`);
    throw new ApiClientError(message, response.status, body);
  } finally {
    clearTimeout(timer);
  }
}

/** `apiRequest`, then the answer's body as JSON. */
export async function apiJson<T>(path: string, options?: RequestInit): Promise<T> {
  const response = await apiRequest(path, options);
  return (await response.json()) as T;
}

/** Request options that send `value` as JSON. */
export function jsonBody(method: string, value: unknown): RequestInit {
  return {
    method,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(value),
  };
}

/** The text to show for a failure: an API error's message (even an empty one); the message of
 *  a failure the shell reported, or of a plain Error (the page raises its own sentences so),
 *  when it is not blank; else the fallback. What engines and libraries throw (a fetch's
 *  TypeError, a parser's SyntaxError, an AbortError or TimeoutError, a client library's own
 *  errors) is worded for developers, in English and differently in every engine, so it shows
 *  the fallback: a reply that is not JSON, an unreachable server, a time-out. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof ApiClientError) return error.message;
  if (error instanceof ShellError || isPlainError(error)) return error.message.trim() !== "" ? error.message : fallback;
  return fallback;
}

function isPlainError(error: unknown): error is Error {
  return error instanceof Error && Object.getPrototypeOf(error) === Error.prototype;
}
