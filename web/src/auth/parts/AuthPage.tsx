import type { ReactNode } from "react";
import { Wordmark } from "../../ui/Wordmark";
import { FloatingThemeToggle } from "./FloatingThemeToggle";

/** The frame of every sign-in screen: header, the screen, the theme toggle. In a window shorter
 * than 700 px the header gives up height first, down to 48 px at the smallest window. */
export function AuthPage({ children }: { children: ReactNode }) {
  return (
    <div className="auth-page flex h-full flex-col overflow-y-auto bg-[#faf7f1] text-slate-900 dark:bg-[#060612] dark:text-slate-100">
      <AuthHeader />
      <main className="flex flex-1 flex-col items-center justify-center px-6 pb-(--auth-page-bottom)">{children}</main>
      <FloatingThemeToggle />
    </div>
  );
}

export function AuthHeader() {
  return (
    <header data-trelvik-drag-region className="h-[clamp(48px,28vh_-_120px,76px)] w-full shrink-0">
      <div className="mx-auto flex h-full max-w-[72rem] items-center gap-2.5 px-6">
        <img src="/trelvikLogoMark.png" alt="" aria-hidden="true" loading="eager" className="h-[30px] w-auto" />
        <Wordmark className="text-base" />
      </div>
    </header>
  );
}
