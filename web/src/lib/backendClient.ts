// The one client of the hosted backend. Its session and PKCE verifier live in the web view's
// local storage; the page never reads its own address for a session (returns arrive as deep
// links instead).
import { createClient } from "@supabase/supabase-js";
import { stallWatchedFetch } from "./stallWatchedFetch";
import { timeoutSignal } from "./timeoutSignal";
import { webConfig } from "./webConfig";

export const backendTimeoutMs = 30_000;
/** How long sign-out waits for the backend before it forgets the session here all the same. */
export const signOutWaitMs = 3_000;

/** The web view's fetch, except that a sign-in request (auth/v1) the backend leaves unanswered
 *  gives up after 30 s as a network time-out, so a form never stays busy for good; the logout
 *  gives up sooner, as sign-out does not wait for it longer. A storage upload (a file body) has
 *  no overall limit, as a large one on a slow line may take long, but gives up once it makes no
 *  progress for a minute. */
export const backendFetch: typeof fetch = (input, init) => {
  if (init?.body instanceof Blob || init?.body instanceof FormData) return stallWatchedFetch(input, init);
  const url = input instanceof Request ? input.url : String(input);
  const path = new URL(url, window.location.href).pathname;
  if (path.includes("/auth/v1/") && !init?.signal) {
    const limitMs = path.endsWith("/auth/v1/logout") ? signOutWaitMs : backendTimeoutMs;
    init = { ...init, signal: timeoutSignal(limitMs, "Network request timed out") };
  }
  return fetch(input, init);
};

/** Where the client keeps the session in local storage; its PKCE verifier is under this key
 *  followed by "-code-verifier". */
export const sessionStorageKey = `sb-${new URL(webConfig.supabaseUrl).hostname.split(".")[0]}-auth-token`;

/** Removes the stored session and code verifier without asking the backend, for a sign-out the
 *  backend did not confirm. */
export function forgetStoredSession(): void {
  try {
    window.localStorage.removeItem(sessionStorageKey);
    window.localStorage.removeItem(`${sessionStorageKey}-code-verifier`);
  } catch {
    // Storage that cannot be written holds no session either.
  }
}

export const backendClient = createClient(webConfig.supabaseUrl, webConfig.supabaseAnonKey, {
  auth: {
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
    storageKey: sessionStorageKey,
  },
  global: { fetch: backendFetch },
});
