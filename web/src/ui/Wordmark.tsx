import { mergeClassNames } from "./mergeClassNames";

interface WordmarkProps {
  className?: string;
  leadClassName?: string;
  accentClassName?: string;
}

/** The product name as a wordmark: "Trel" bold, "vik" in the brand colour. */
export function Wordmark({ className, leadClassName, accentClassName }: WordmarkProps) {
  return (
    <span className={mergeClassNames("font-sans tracking-tight", className)}>
      <span className={mergeClassNames("font-bold text-gray-900 dark:text-white", leadClassName)}>
        Trel
      </span>
      <span
        className={mergeClassNames("font-semibold text-brand-600 dark:text-brand-400", accentClassName)}
      >
        vik
      </span>
    </span>
  );
}
