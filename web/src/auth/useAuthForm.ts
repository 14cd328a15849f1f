// What the three sign-in forms share: the busy flag (a second submit while busy is ignored) and
// the error line, filled with mapAuthError's sentence when the request fails.
import { useCallback, useRef, useState } from "react";
import { mapAuthError } from "./mapAuthError";

/** `initialError` is the line the form opens with (empty for none). */
export function useAuthForm(fallback: string, initialError = "") {
  const [error, setError] = useState(initialError);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  /** Sends the request unless one is running; true when it succeeded. `check` may refuse first
   *  with a sentence of its own. */
  const submit = useCallback(
    async (send: () => Promise<{ error: unknown }>, check?: () => string | null): Promise<boolean> => {
      if (busyRef.current) return false;
      const refusal = check?.() ?? null;
      if (refusal) {
        setError(refusal);
        return false;
      }
      busyRef.current = true;
      setBusy(true);
      setError("");
      try {
        const { error: failure } = await send();
        if (!failure) return true;
        setError(mapAuthError(failure, fallback));
        return false;
      } catch (failure) {
        setError(mapAuthError(failure, fallback));
        return false;
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [fallback],
  );

  const clearError = useCallback(() => setError(""), []);
  return { error, busy, submit, clearError };
}
