import type { ReactNode } from "react";
import { mergeClassNames } from "../../ui/mergeClassNames";

// No backdrop blur: the card lies on the page's flat background, where a blur changes no pixel
// but costs a blurred layer in every paint of the sign-in screens (about 10 ms of their first).
export function AuthCard({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={mergeClassNames(
        "rounded-2xl border border-black/[0.06] bg-white/75 px-5 py-(--auth-card-padding-y) shadow-[0_8px_40px_rgba(76,29,149,0.08)] dark:border-white/10 dark:bg-white/[0.04] dark:shadow-[0_8px_40px_rgba(0,0,0,0.35)]",
        className,
      )}
    >
      {children}
    </div>
  );
}
