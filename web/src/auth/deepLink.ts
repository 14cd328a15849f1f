// The return from a provider's page: the system browser opens trelvik-desktop://auth/callback?…,
// the shell hands the URL to the running page (event "deep-link://new-url") or, when the browser
// started the program, keeps it as a launch URL (get_current). The code it carries is exchanged
// for a session here; the session reaches AuthProvider through the client's state change.
import { backendClient } from "../lib/backendClient";
import { invoke, listen } from "../lib/shell";
import { mapAuthError } from "./mapAuthError";
import { broadcastOAuthResult } from "./oauthResult";

const acceptedProtocol = "trelvik-desktop:";
const exchangeFallback = "No pudimos completar el inicio de sesión. Intenta de nuevo.";

// A code can be exchanged once: a URL that arrives both as launch URL and as event, or twice,
// must not be tried again (the second exchange would fail and show an error).
const handledDeepLinkUrls = new Set<string>();
// The subscription made or being made; a failed one is forgotten, so the next call tries again.
let deepLinkListening: Promise<boolean> | null = null;

export async function handleDeepLinkUrl(text: string): Promise<void> {
  if (handledDeepLinkUrls.has(text)) return;
  handledDeepLinkUrls.add(text);

  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return;
  }
  if (url.protocol !== acceptedProtocol) return;

  const providerError = url.searchParams.get("error_description") ?? url.searchParams.get("error");
  if (providerError) {
    broadcastOAuthResult({ error: exchangeFallback });
    return;
  }
  const code = url.searchParams.get("code");
  if (!code) return;

  try {
    const { error } = await backendClient.auth.exchangeCodeForSession(code);
    broadcastOAuthResult({ error: error ? mapAuthError(error, exchangeFallback) : null });
  } catch (error) {
    broadcastOAuthResult({ error: mapAuthError(error, exchangeFallback) });
  }
}

function handleAll(urls: unknown) {
  if (!Array.isArray(urls)) return;
  for (const url of urls) if (typeof url === "string") void handleDeepLinkUrl(url);
}

async function subscribe(): Promise<boolean> {
  try {
    await listen<unknown>("deep-link://new-url", handleAll);
  } catch {
    return false;
  }
  try {
    handleAll(await invoke<unknown>("plugin:deep-link|get_current"));
  } catch {
    // No launch URLs to read.
  }
  return true;
}

/** Subscribes once to returned URLs and reads the launch URLs. A call while the subscription is
 *  being made waits for it; a failed one is tried again at the next call. Never fails: answers
 *  whether returns are being received. */
export function ensureDeepLinkListener(): Promise<boolean> {
  if (!deepLinkListening) {
    const attempt = subscribe().then((listening) => {
      if (!listening && deepLinkListening === attempt) deepLinkListening = null;
      return listening;
    });
    deepLinkListening = attempt;
  }
  return deepLinkListening;
}
