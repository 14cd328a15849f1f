// The one client of the hosted backend. Its session and PKCE verifier live in the web view's
// local storage; the page never reads its own address for a session (returns arrive as deep
// links instead).
import { createClient } from "@supabase/supabase-js";
import { timeoutSignal } from "./timeoutSignal";
import { webConfig } from "./webConfig";

export const backendTimeoutMs = 30_000;

/** The web view's fetch, except that a sign-in request (auth/v1) the backend leaves unanswered
 *  gives up after 30 s as a network time-out, so a form never stays busy for good. Storage
 *  transfers keep no limit: a large upload on a slow line may take longer. */
export const backendFetch: typeof fetch = (input, init) => {
  const url = input instanceof Request ? input.url : String(input);
  const signIn = new URL(url, window.location.href).pathname.includes("/auth/v1/");
  if (signIn && !init?.signal) {
    init = { ...init, signal: timeoutSignal(backendTimeoutMs, "Network request timed out") };
  }
  return fetch(input, init);
};

export const backendClient = createClient(webConfig.supabaseUrl, webConfig.supabaseAnonKey, {
  auth: {
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
  },
  global: { fetch: backendFetch },
});
