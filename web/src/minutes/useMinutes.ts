import { useCallback, useEffect, useRef, useState } from "react";
import { minutesApi } from "../generation/minutesApi";
import { errorText } from "../lib/apiClient";
import type { Minute } from "../generation/minutesApi";

const loadFailedText = "No pudimos cargar tus actas.";

export interface MinutesList {
  actas: Minute[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
}

/**
 * The signed-in user's minutes: loaded when `enabled` turns on, emptied when it turns off, and
 * loaded again on `refresh`. Nothing reloads by itself.
 */
export function useMinutes(enabled: boolean): MinutesList {
  const [actas, setActas] = useState<Minute[]>([]);
  const [loading, setLoading] = useState(enabled);
  const [error, setError] = useState<string | null>(null);
  const enabledRef = useRef(enabled);
  // Bumped on every sign-in, sign-out and unmount: an answer for an earlier session is dropped,
  // so a late list never shows under another user or after sign-out.
  const sessionRef = useRef(0);

  const refresh = useCallback(async () => {
    if (!enabledRef.current) return;
    const session = sessionRef.current;
    setLoading(true);
    try {
      const reply = await minutesApi.list();
      if (session !== sessionRef.current) return;
      if (!Array.isArray(reply)) throw new Error(loadFailedText);
      setActas(reply);
      setError(null);
    } catch (failure) {
      if (session === sessionRef.current) setError(errorText(failure, loadFailedText));
    } finally {
      if (session === sessionRef.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    enabledRef.current = enabled;
    sessionRef.current += 1;
    if (enabled) void refresh();
    else {
      setActas([]);
      setLoading(false);
    }
    return () => {
      sessionRef.current += 1;
    };
  }, [enabled, refresh]);

  return { actas, loading, error, refresh };
}
