import { SignOutIcon } from "@phosphor-icons/react/dist/csr/SignOut";
import { mergeClassNames } from "../ui/mergeClassNames";
import { planBadgeOf } from "./planBadges";

interface UserCardProps {
  email: string | null | undefined;
  plan: string | null;
  onSignOut: () => void;
}

/** The signed-in user at the foot of the sidebar. */
export function UserCard({ email, plan, onSignOut }: UserCardProps) {
  const badge = planBadgeOf(plan);
  return (
    <div className="flex items-center gap-2.5 rounded-xl border border-slate-200/80 bg-white/60 p-2.5 dark:border-white/10 dark:bg-white/[0.03]">
      <div className="relative flex size-7 shrink-0 items-center justify-center rounded-lg bg-brand-600 text-xs font-bold text-white">
        {email ? email.charAt(0).toUpperCase() : "U"}
        <span className="absolute -bottom-0.5 -right-0.5 size-2.5 rounded-full bg-emerald-500 ring-2 ring-white dark:ring-[#111622]" aria-hidden />
      </div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-xs font-medium text-slate-900 dark:text-slate-100" title={email ?? undefined}>
          {email}
        </p>
        <span className={mergeClassNames("mt-0.5 inline-block rounded px-1.5 py-px text-[9px] font-bold tracking-wide", badge.className)}>
          {badge.label}
        </span>
      </div>
      <button
        type="button"
        onClick={onSignOut}
        title="Cerrar sesión"
        className="shrink-0 rounded-lg p-1.5 text-slate-400 transition hover:bg-rose-50 hover:text-rose-600 dark:hover:bg-rose-500/10 dark:hover:text-rose-400"
      >
        <SignOutIcon size={16} weight="bold" aria-hidden />
        <span className="sr-only">Cerrar sesión</span>
      </button>
    </div>
  );
}
