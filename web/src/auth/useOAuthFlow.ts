// The state of one provider button: idle → opening → waiting → idle (a result or cancel), or
// opening → idle with an error.
import { useCallback, useEffect, useRef, useState } from "react";
import { mapAuthError } from "./mapAuthError";
import { providerLabels, startOAuthSignIn } from "./oauth";
import type { OAuthProvider } from "./oauth";
import { onOAuthResult } from "./oauthResult";

export type OAuthStatus = "idle" | "opening" | "waiting";

export function useOAuthFlow(provider: OAuthProvider) {
  const [status, setStatusState] = useState<OAuthStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  // The result listener and the continuation after opening read the status of now.
  const statusRef = useRef<OAuthStatus>("idle");
  const setStatus = useCallback((next: OAuthStatus) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  useEffect(
    () =>
      onOAuthResult((result) => {
        if (statusRef.current === "idle") return;
        setStatus("idle");
        setError(result.error);
      }),
    [setStatus],
  );

  const signIn = useCallback(async () => {
    setError(null);
    setStatus("opening");
    try {
      await startOAuthSignIn(provider);
      // A return that arrived while the browser was still opening has ended the wait already.
      if (statusRef.current === "opening") setStatus("waiting");
    } catch (failure) {
      setStatus("idle");
      setError(mapAuthError(failure, `No pudimos abrir ${providerLabels[provider]}. Intenta de nuevo.`));
    }
  }, [provider, setStatus]);

  const cancel = useCallback(() => setStatus("idle"), [setStatus]);

  return { status, error, signIn, cancel };
}
