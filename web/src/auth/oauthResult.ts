// How a provider sign-in ended, told to the buttons that wait for it.

/** `error` null: the return produced a session; otherwise the sentence to show. */
export interface OAuthResult {
  error: string | null;
}

type OAuthResultListener = (result: OAuthResult) => void;

const oauthResultListeners = new Set<OAuthResultListener>();

export function onOAuthResult(listener: OAuthResultListener): () => void {
  oauthResultListeners.add(listener);
  return () => {
    oauthResultListeners.delete(listener);
  };
}

/** Calls the listeners registered now, in the order they registered. */
export function broadcastOAuthResult(result: OAuthResult) {
  for (const listener of [...oauthResultListeners]) listener(result);
}
