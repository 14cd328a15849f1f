import type { ReactNode } from "react";

/** A two-line title (medium, then bold) over a paragraph. */
export function Headline({ lead, headline, children }: { lead: ReactNode; headline: ReactNode; children: ReactNode }) {
  return (
    <div className="mb-(--auth-title-gap) text-center">
      <h1 className="text-[1.75rem] leading-[1.15] tracking-tight text-gray-900 dark:text-white">
        <span className="block font-medium">{lead}</span>
        <span className="block font-bold">{headline}</span>
      </h1>
      <p className="mx-auto mt-2 max-w-[24rem] text-[0.95rem] wrap-anywhere text-slate-600 dark:text-slate-400">{children}</p>
    </div>
  );
}

/** A bold title over a paragraph. */
export function PageTitle({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <div className="mb-(--auth-title-gap) text-center">
      <h1 className="text-2xl font-bold tracking-tight text-gray-900 dark:text-white">{title}</h1>
      <p className="mx-auto mt-2 max-w-[24rem] text-[0.95rem] wrap-anywhere text-slate-600 dark:text-slate-400">{children}</p>
    </div>
  );
}
