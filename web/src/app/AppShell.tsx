import { useState } from "react";
import { BrainIcon } from "@phosphor-icons/react/dist/csr/Brain";
import { AuthScreens } from "../auth/AuthScreens";
import { useAuth } from "../auth/AuthProvider";
import { MinutesScreen } from "../minutes/MinutesScreen";
import { useMinutes, type MinutesList } from "../minutes/useMinutes";
import { RecordScreen } from "../recording/RecordScreen";
import { SettingsScreen } from "../settings/SettingsScreen";
import { UpdateBanner } from "../settings/UpdateBanner";
import { useUpdater, type Updater } from "../settings/useUpdater";
import { ScreenErrorBoundary } from "../ui/ScreenErrorBoundary";
import { Splash } from "../ui/Splash";
import { openMinute } from "./openMinute";
import { Sidebar } from "./Sidebar";
import { tabTitles, type TabKey } from "./tabTitles";

/** What the window shows: the splash, the sign-in screens, or the main layout. */
export function AppShell() {
  const { session, ready, plan, signOut } = useAuth();
  // Both run from the start: the list waits for a session, the update checks do not.
  const minutes = useMinutes(Boolean(session));
  const updater = useUpdater();

  if (!ready) return <Splash />;
  if (!session) return <ScreenErrorBoundary><AuthScreens /></ScreenErrorBoundary>;
  return (
    <MainLayout
      key={session.user.id}
      userId={session.user.id}
      email={session.user.email}
      plan={plan}
      onSignOut={() => void signOut()}
      minutes={minutes}
      updater={updater}
    />
  );
}

interface MainLayoutProps {
  userId: string;
  email: string | undefined;
  plan: string | null;
  onSignOut: () => void;
  minutes: MinutesList;
  updater: Updater;
}

// Mounted anew at every sign-in, so each one opens on the recording tab.
function MainLayout({ userId, email, plan, onSignOut, minutes, updater }: MainLayoutProps) {
  const [tab, setTab] = useState<TabKey>("record");
  const { title, subtitle } = tabTitles[tab];
  const refresh = () => void minutes.refresh();
  return (
    <div className="flex h-full select-none overflow-hidden bg-slate-50 text-slate-900 dark:bg-[#0c1017] dark:text-slate-100">
      <Sidebar tab={tab} onTab={setTab} minutesCount={minutes.actas.length} email={email} plan={plan} onSignOut={onSignOut} />
      <div className="flex min-w-0 flex-1 flex-col">
        <header
          data-trelvik-drag-region=""
          className="flex h-12 shrink-0 items-center justify-between gap-4 border-b border-slate-200/80 px-6 dark:border-white/5"
        >
          <div className="min-w-0">
            <h1 className="truncate text-xs font-semibold uppercase tracking-wider text-slate-900 dark:text-slate-100">{title}</h1>
            <p className="truncate text-[11px] text-slate-500 dark:text-slate-400">{subtitle}</p>
          </div>
          <div className="flex shrink-0 items-center gap-1.5 text-xs font-medium text-slate-600 dark:text-slate-300">
            <BrainIcon size={18} weight="duotone" className="text-brand-600 dark:text-brand-400" aria-hidden />
            IA Activa
          </div>
        </header>
        <UpdateBanner updater={updater} />
        {/* The screen scrolls in a box that fills the column's free space without being laid
            out by it: the web view then repaints only what changes inside, where a scroller
            sized by the column repainted all of itself below two things that moved at once. */}
        <div className="relative min-h-0 flex-1">
          <main className="absolute inset-0 overflow-y-auto">
            {/* One per tab: a screen that fails shows a way back, and another tab starts clean. */}
            <ScreenErrorBoundary key={tab}>
            {tab === "record" && <RecordScreen userId={userId} onSaved={refresh} onOpenActa={openMinute} />}
            {tab === "actas" && (
              <MinutesScreen
                actas={minutes.actas}
                loading={minutes.loading}
                error={minutes.error}
                onRefresh={refresh}
                onOpenActa={openMinute}
              />
            )}
            {tab === "settings" && <SettingsScreen />}
            </ScreenErrorBoundary>
          </main>
        </div>
      </div>
    </div>
  );
}
