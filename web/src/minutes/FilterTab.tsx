import type { Icon } from "@phosphor-icons/react/dist/lib/types";
import { mergeClassNames } from "../ui/mergeClassNames";

interface FilterTabProps {
  active: boolean;
  onClick: () => void;
  label: string;
  icon?: Icon;
  count: number;
}

/** One origin filter above the minutes list, with how many minutes it holds. */
export function FilterTab({ active, onClick, label, icon: TabIcon, count }: FilterTabProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={active}
      className={mergeClassNames(
        "inline-flex shrink-0 items-center gap-1.5 rounded-full border px-3 py-1.5 text-xs font-medium transition",
        active
          ? "border-brand-600 bg-brand-600 text-white shadow-sm"
          : "border-slate-200 bg-white/70 text-slate-600 hover:border-brand-300 hover:text-slate-900 dark:border-white/10 dark:bg-white/[0.03] dark:text-slate-300 dark:hover:text-white",
      )}
    >
      {TabIcon && <TabIcon size={14} weight={active ? "fill" : "bold"} aria-hidden />}
      {label}
      <span
        className={mergeClassNames(
          "rounded-full px-1.5 py-px font-mono text-[10px]",
          active ? "bg-white/20 text-white" : "bg-slate-100 text-slate-500 dark:bg-white/10 dark:text-slate-400",
        )}
      >
        {count}
      </span>
    </button>
  );
}
