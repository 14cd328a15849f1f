import type { ReactNode } from "react";
import { mergeClassNames } from "../ui/mergeClassNames";

export interface SourceLevelProps {
  icon: ReactNode;
  label: string;
  /** 0 to 1. */
  level: number;
  disabled?: boolean;
}

/** The level as a whole percentage, 0 to 100. */
export function levelPercent(level: number): number {
  return Math.round(Math.min(1, Math.max(0, level)) * 100);
}

/** One source's live level as a bar and a percentage. */
export function SourceLevel({ icon, label, level, disabled = false }: SourceLevelProps) {
  const percent = disabled ? 0 : levelPercent(level);
  return (
    <div className="flex items-center gap-3" data-testid="source-level">
      <span
        className={mergeClassNames(
          "flex h-5 w-5 shrink-0 items-center justify-center",
          disabled ? "text-gray-300 dark:text-gray-600" : "text-gray-600 dark:text-gray-300",
        )}
      >
        {icon}
      </span>
      <span
        className={mergeClassNames(
          "w-40 shrink-0 truncate text-sm",
          disabled ? "text-gray-400 dark:text-gray-500" : "text-gray-700 dark:text-gray-200",
        )}
      >
        {label}
      </span>
      <div className="h-2 flex-1 overflow-hidden rounded-full bg-gray-100 dark:bg-gray-800">
        <div
          className={mergeClassNames(
            "h-full rounded-full transition-[width] duration-75",
            disabled ? "bg-gray-300 dark:bg-gray-600" : "bg-brand-500 dark:bg-brand-400",
          )}
          style={{ width: `${percent}%` }}
        />
      </div>
      <span className="w-10 shrink-0 text-right font-mono text-xs tabular-nums text-gray-500 dark:text-gray-400">
        {percent}%
      </span>
    </div>
  );
}
