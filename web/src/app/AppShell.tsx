import { AuthScreens } from "../auth/AuthScreens";
import { useAuth } from "../auth/AuthProvider";
import { useMinutes } from "../minutes/useMinutes";
import { useUpdater } from "../settings/useUpdater";
import { Splash } from "../ui/Splash";
import { useMainLayout } from "./useMainLayout";

/** What the window shows: the splash, the sign-in screens, or the main layout. */
export function AppShell() {
  const { session, ready, plan, signOut } = useAuth();
  // Both run from the start: the list waits for a session, the update checks do not.
  const minutes = useMinutes(Boolean(session));
  const updater = useUpdater();
  const MainLayout = useMainLayout(ready, Boolean(session));

  if (!ready) return <Splash />;
  if (!session) return <AuthScreens />;
  // After a start with a stored session its code is still starting for a moment.
  if (!MainLayout) return <Splash />;
  return (
    <MainLayout
      email={session.user.email}
      plan={plan}
      onSignOut={() => void signOut()}
      minutes={minutes}
      updater={updater}
    />
  );
}
