import type { ReactNode } from "react";
import { WarningIcon } from "@phosphor-icons/react/dist/csr/Warning";
import { mergeClassNames } from "../ui/mergeClassNames";

const tones = {
  amber:
    "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200",
  rose: "border-rose-200 bg-rose-50 text-rose-900 dark:border-rose-500/30 dark:bg-rose-500/10 dark:text-rose-200",
  emerald:
    "border-emerald-200 bg-emerald-50 text-emerald-900 dark:border-emerald-500/30 dark:bg-emerald-500/10 dark:text-emerald-200",
};

export interface StatusLineProps {
  tone: keyof typeof tones;
  children: ReactNode;
  /** Show the warning icon before the text. */
  icon?: boolean;
  role?: "alert" | "status";
  className?: string;
}

/** One coloured line of the recording screen: a warning, an error or a confirmation. */
export function StatusLine({ tone, children, icon = false, role, className }: StatusLineProps) {
  return (
    <div
      role={role}
      className={mergeClassNames(
        "flex w-full max-w-lg items-start gap-2 rounded-xl border px-4 py-3 text-sm",
        tones[tone],
        className,
      )}
    >
      {icon && <WarningIcon size={18} aria-hidden="true" className="mt-0.5 shrink-0" />}
      <p className="min-w-0 flex-1">{children}</p>
    </div>
  );
}
