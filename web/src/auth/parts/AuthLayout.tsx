import type { ReactNode } from "react";
import { mergeClassNames } from "../../ui/mergeClassNames";
import { LoginMedia } from "./LoginMedia";

/** The form column, and from 768 px with `showMedia` the media column beside it. */
export function AuthLayout({
  children,
  showMedia = false,
  media = <LoginMedia />,
}: {
  children: ReactNode;
  showMedia?: boolean;
  media?: ReactNode;
}) {
  return (
    <div
      className={mergeClassNames(
        "mx-auto grid w-full max-w-[72rem] items-center justify-center gap-10 lg:gap-16",
        showMedia
          ? "md:grid-cols-[minmax(0,23rem)_minmax(0,1fr)]"
          : "grid-cols-[minmax(0,28rem)]",
      )}
    >
      <div className="mx-auto w-full max-w-[28rem]">{children}</div>
      {showMedia && (
        <div className="hidden md:block" data-testid="auth-media">
          {media}
        </div>
      )}
    </div>
  );
}
