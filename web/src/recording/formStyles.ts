// Class lists the recording screen's form controls share.

export const selectClassName =
  "w-full rounded-lg border border-gray-200 bg-white py-2 pr-9 pl-3 text-sm text-gray-900 shadow-sm " +
  "focus:border-brand-500 focus:outline-none focus:ring-2 focus:ring-brand-500/30 " +
  "dark:border-gray-700 dark:bg-gray-900 dark:text-gray-100";

export const linkButtonClassName =
  "inline-flex items-center gap-1 text-xs font-medium text-brand-600 hover:text-brand-700 " +
  "disabled:cursor-not-allowed disabled:opacity-50 dark:text-brand-400 dark:hover:text-brand-300";

export const primaryButtonClassName =
  "inline-flex items-center justify-center gap-2 rounded-lg bg-brand-600 px-4 py-2.5 text-sm " +
  "font-semibold text-white shadow-sm hover:bg-brand-700 disabled:cursor-not-allowed " +
  "disabled:opacity-50 dark:bg-brand-500 dark:hover:bg-brand-600";

export const secondaryButtonClassName =
  "inline-flex items-center justify-center gap-2 rounded-lg border border-gray-200 bg-white px-4 " +
  "py-2.5 text-sm font-medium text-gray-700 hover:bg-gray-50 disabled:cursor-not-allowed " +
  "disabled:opacity-50 dark:border-gray-700 dark:bg-gray-900 dark:text-gray-200 dark:hover:bg-gray-800";

export const cardClassName =
  "w-full max-w-lg rounded-2xl border border-gray-200 bg-white p-6 shadow-sm " +
  "dark:border-gray-800 dark:bg-gray-900";
