// The session of the hosted backend, whether the stored one has been looked at (`ready`), the
// user's plan from the maker's API, and sign-out, for every screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import type { Session } from "@supabase/supabase-js";
import { accountApi } from "../lib/accountApi";
import { backendClient } from "../lib/backendClient";
import { ensureDeepLinkListener } from "./deepLink";

export interface AuthContextValue {
  session: Session | null;
  /** False until the stored session has been looked at; then true for good. */
  ready: boolean;
  /** GET /api/me's `plan` as received; null while signed out, loading, or after a failure. */
  plan: string | null;
  signOut: () => Promise<void>;
}

const signedOut: AuthContextValue = {
  session: null,
  ready: false,
  plan: null,
  signOut: async () => {},
};

const AuthContext = createContext<AuthContextValue>(signedOut);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<Session | null>(null);
  const [ready, setReady] = useState(false);
  const [plan, setPlan] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    void ensureDeepLinkListener();
    backendClient.auth.getSession().then(
      ({ data }) => {
        if (!mounted) return;
        setSession(data.session);
        setReady(true);
      },
      () => {
        if (!mounted) return;
        setSession(null);
        setReady(true);
      },
    );
    const { data } = backendClient.auth.onAuthStateChange((_event, current) => {
      setSession(current);
      setReady(true);
    });
    return () => {
      mounted = false;
      data.subscription.unsubscribe();
    };
  }, []);

  // The plan follows the user, not the session: a token refresh keeps it, another user (or
  // none) clears it first, and an answer for a user who is no longer signed in is dropped.
  const userId = session?.user.id ?? null;
  useEffect(() => {
    setPlan(null);
    if (!userId) return;
    let current = true;
    accountApi.getMe().then(
      (profile) => {
        if (current) setPlan(profile?.plan ?? null);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [userId]);

  const signOut = useCallback(async () => {
    try {
      await backendClient.auth.signOut();
    } catch {
      // The client removes the stored session either way.
    }
  }, []);

  const value = useMemo(() => ({ session, ready, plan, signOut }), [session, ready, plan, signOut]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  return useContext(AuthContext);
}
