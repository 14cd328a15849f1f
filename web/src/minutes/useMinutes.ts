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
  // Bumped by every load, sign-in, sign-out and unmount: only the newest load's answer is
  // applied, so an older list never replaces a newer one, nor shows under another user or after
  // sign-out.
  const loadRef = useRef(0);

  const refresh = useCallback(async () => {
    if (!enabledRef.current) return;
    const load = ++loadRef.current;
    setLoading(true);
    try {
      const reply = await minutesApi.list();
      if (load !== loadRef.current) return;
      if (!Array.isArray(reply)) throw new Error(loadFailedText);
      setActas(reply);
      setError(null);
    } catch (failure) {
      if (load === loadRef.current) setError(errorText(failure, loadFailedText));
    } finally {
      if (load === loadRef.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    enabledRef.current = enabled;
    loadRef.current += 1;
    if (enabled) void refresh();
    else {
      setActas([]);
      setLoading(false);
    }
    return () => {
      loadRef.current += 1;
    };
  }, [enabled, refresh]);

  return { actas, loading, error, refresh };
}
