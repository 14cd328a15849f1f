import type { KeyboardEvent } from "react";
import { ArrowSquareOutIcon } from "@phosphor-icons/react/dist/csr/ArrowSquareOut";
import { SparkleIcon } from "@phosphor-icons/react/dist/csr/Sparkle";
import { mergeClassNames } from "../ui/mergeClassNames";
import type { Minute } from "../generation/minutesApi";
import { formatMinuteDate, relativeDayLabel } from "./minuteDates";
import { minuteSourceOf, minuteSources } from "./minuteSources";

/** Minutes saved without a title read "Acta de Reunión". */
function minuteTitle(minute: Minute): string {
  return minute.title ? minute.title : "Acta de Reunión";
}

const badge = "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-semibold ring-1 ring-inset";

/** One minute of the list; opening it shows the minute in the web application. */
export function MinuteRow({ minute, onOpen }: { minute: Minute; onOpen: (id: string) => void }) {
  const source = minuteSources[minuteSourceOf(minute)];
  const SourceIcon = source.icon;
  const day = relativeDayLabel(minute.createdAt);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onOpen(minute.id);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      onClick={() => onOpen(minute.id)}
      onKeyDown={onKeyDown}
      className="group flex cursor-pointer items-center justify-between gap-4 rounded-xl border border-slate-200/80 bg-white/80 px-4 py-3 shadow-sm transition hover:-translate-y-0.5 hover:border-brand-400 hover:shadow-md focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-brand-500/40 dark:border-white/10 dark:bg-white/[0.03] dark:hover:border-brand-500/60"
    >
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="truncate text-sm font-semibold text-slate-900 transition group-hover:text-brand-700 dark:text-slate-100 dark:group-hover:text-brand-300">
            {minuteTitle(minute)}
          </h3>
          <span className={mergeClassNames(badge, source.className)}>
            <SourceIcon size={11} weight="bold" aria-hidden />
            {source.label}
          </span>
          {day && (
            <span className={mergeClassNames(badge, "bg-slate-100 text-slate-600 ring-slate-200 dark:bg-white/10 dark:text-slate-300 dark:ring-white/10")}>
              {day}
            </span>
          )}
        </div>
        {minute.modelUsed && (
          <p className="mt-1 flex items-center gap-1 font-mono text-[11px] text-slate-500 dark:text-slate-400">
            <SparkleIcon size={11} weight="fill" className="text-brand-500" aria-hidden />
            {minute.modelUsed}
          </p>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2 text-xs text-slate-500 dark:text-slate-400">
        <span className="whitespace-nowrap">{formatMinuteDate(minute.createdAt)}</span>
        <ArrowSquareOutIcon size={14} className="text-slate-400 transition group-hover:text-brand-600 dark:group-hover:text-brand-400" aria-hidden />
      </div>
    </div>
  );
}
