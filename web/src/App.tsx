// What the window shows until the application shell exists: the splash, the sign-in screens, or
// the signed-in user's e-mail with sign-out.
import { useAuth } from "./auth/AuthProvider";
import { AuthScreens } from "./auth/AuthScreens";
import { RecordScreen } from "./recording/RecordScreen";
import { Splash } from "./ui/Splash";
import { Wordmark } from "./ui/Wordmark";

export function App() {
  const { session, ready, signOut } = useAuth();
  if (!ready) return <Splash />;
  if (!session) return <AuthScreens />;
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 bg-slate-50 text-slate-900 dark:bg-[#0c1017] dark:text-slate-100">
      <h1 className="text-2xl">
        <Wordmark />
      </h1>
      <p className="text-sm" data-testid="signed-in-email">
        {session.user.email}
      </p>
      <button
        type="button"
        onClick={() => void signOut()}
        className="rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white hover:bg-brand-700"
      >
        Cerrar sesión
      </button>
      <RecordScreen onSaved={() => {}} onOpenActa={() => {}} />
    </main>
  );
}

