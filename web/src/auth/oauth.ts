// Sign-in with a provider: its page opens in the system browser; the return comes back as a
// deep link (deepLink.ts).
import { backendClient } from "../lib/backendClient";
import { openUrl } from "../lib/shell";
import { ensureDeepLinkListener } from "./deepLink";

export type OAuthProvider = "google" | "apple";

export const providerLabels: Record<OAuthProvider, string> = { google: "Google", apple: "Apple" };
export const oauthRedirectUrl = "trelvik-desktop://auth/callback";

/** Completes once the system browser has been asked to open the provider's page. */
export async function startOAuthSignIn(provider: OAuthProvider): Promise<void> {
  // The browser is opened only when its return can be received: a subscription that failed
  // when the page started (or fails now) is tried once more, and then the button says so.
  if (!(await ensureDeepLinkListener()) && !(await ensureDeepLinkListener())) {
    throw new Error("the deep-link subscription failed");
  }
  const { data, error } = await backendClient.auth.signInWithOAuth({
    provider,
    options: { redirectTo: oauthRedirectUrl, skipBrowserRedirect: true },
  });
  if (error) throw error;
  if (!data?.url) throw new Error(`${providerLabels[provider]} no devolvió la URL de inicio de sesión`);
  await openUrl(data.url);
}
