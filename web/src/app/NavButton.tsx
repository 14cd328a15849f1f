import type { Icon } from "@phosphor-icons/react/dist/lib/types";
import { mergeClassNames } from "../ui/mergeClassNames";

interface NavButtonProps {
  active: boolean;
  onClick: () => void;
  icon: Icon;
  label: string;
  badge?: number;
}

/** One entry of the sidebar's navigation. */
export function NavButton({ active, onClick, icon: NavIcon, label, badge }: NavButtonProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? "page" : undefined}
      className={mergeClassNames(
        "flex w-full items-center gap-3 rounded-xl px-3 py-2 text-sm font-medium transition",
        active
          ? "bg-brand-500/10 text-slate-900 ring-1 ring-brand-500/20 dark:bg-brand-500/15 dark:text-white dark:ring-brand-500/30"
          : "text-slate-600 hover:bg-slate-900/5 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-white/5 dark:hover:text-white",
      )}
    >
      <NavIcon
        size={18}
        weight={active ? "fill" : "bold"}
        className={active ? "text-brand-600 dark:text-brand-400" : undefined}
        aria-hidden
      />
      <span className="flex-1 text-left">{label}</span>
      {badge !== undefined && (
        <span className="rounded-full bg-slate-200/80 px-1.5 py-px font-mono text-[10px] text-slate-600 dark:bg-white/10 dark:text-slate-300">
          {badge}
        </span>
      )}
    </button>
  );
}
