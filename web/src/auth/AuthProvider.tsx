// The session of the hosted backend, whether the stored one has been looked at (`ready`), the
// user's plan from the maker's API, and sign-out, for every screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import type { Session } from "@supabase/supabase-js";
import { accountApi } from "../lib/accountApi";
import { backendClient, forgetStoredSession, signOutWaitMs, storedRefreshToken } from "../lib/backendClient";
import { onRefusedRefresh } from "../lib/refusedRefresh";
import { ensureDeepLinkListener } from "./deepLink";

export interface AuthContextValue {
  session: Session | null;
  /** False until the stored session has been looked at; then true for good. */
  ready: boolean;
  /** GET /api/me's `plan` as received; null while signed out, loading, or after a failure. */
  plan: string | null;
  /** True from the moment the backend refused to renew the session until the next session:
   *  the sign-in screen then says why the user is there. */
  sessionEnded: boolean;
  signOut: () => Promise<void>;
}

const signedOut: AuthContextValue = {
  session: null,
  ready: false,
  plan: null,
  sessionEnded: false,
  signOut: async () => {},
};

const AuthContext = createContext<AuthContextValue>(signedOut);

interface UserPlan {
  userId: string | null;
  plan: string | null;
}

/** The global logout, answered true only when the backend confirmed it within `signOutWaitMs`.
 *  The client keeps the session on a network failure or a 5xx (it resolves with `{error}`). */
async function backendSignedOut(): Promise<boolean> {
  const confirmed = backendClient.auth.signOut().then(
    ({ error }) => !error,
    () => false,
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const gaveUp = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), signOutWaitMs);
  });
  try {
    return await Promise.race([confirmed, gaveUp]);
  } finally {
    clearTimeout(timer);
  }
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<Session | null>(null);
  const [ready, setReady] = useState(false);
  const [userPlan, setUserPlan] = useState<UserPlan>({ userId: null, plan: null });
  const [sessionEnded, setSessionEnded] = useState(false);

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
      if (current) setSessionEnded(false);
    });
    // The client would keep a session whose refresh was refused until its access token runs
    // out, and API requests would fail meanwhile: it ends here at once. A refusal of an older
    // token (the session in force is another one) changes nothing.
    const stopListening = onRefusedRefresh((refreshToken) => {
      if (storedRefreshToken() !== refreshToken) return;
      forgetStoredSession();
      setSession(null);
      setReady(true);
      setSessionEnded(true);
    });
    return () => {
      mounted = false;
      data.subscription.unsubscribe();
      stopListening();
    };
  }, []);

  // The plan follows the user, not the session: a token refresh keeps it, another user (or
  // none) clears it in the same render that brings the new user, and an answer for a user who
  // is no longer signed in is dropped.
  const userId = session?.user.id ?? null;
  if (userPlan.userId !== userId) setUserPlan({ userId, plan: null });
  const plan = userPlan.userId === userId ? userPlan.plan : null;
  useEffect(() => {
    if (!userId) return;
    let current = true;
    accountApi.getMe().then(
      (profile) => {
        if (current) setUserPlan({ userId, plan: profile?.plan ?? null });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [userId]);

  // Signing out always signs out here: when the backend cannot be reached, fails, or does not
  // answer in time, the session and code verifier are removed all the same.
  const signOut = useCallback(async () => {
    if (await backendSignedOut()) return;
    forgetStoredSession();
    setSession(null);
  }, []);

  const value = useMemo(
    () => ({ session, ready, plan, sessionEnded, signOut }),
    [session, ready, plan, sessionEnded, signOut],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  return useContext(AuthContext);
}
