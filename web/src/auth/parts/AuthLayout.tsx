import type { ReactNode } from "react";
import { mergeClassNames } from "../../ui/mergeClassNames";
import { LoginMedia } from "./LoginMedia";

/** The form column, and from 768 px with `showMedia` the media column beside it. A `title` sits
 * over the form; in a window too short for both, it moves over the media (see `.auth-layout`). */
export function AuthLayout({
  title,
  children,
  showMedia = false,
  media = <LoginMedia />,
}: {
  title?: ReactNode;
  children: ReactNode;
  showMedia?: boolean;
  media?: ReactNode;
}) {
  return (
    <div className={mergeClassNames("auth-layout", showMedia && "auth-layout-media")}>
      {title && <div className="auth-layout-title">{title}</div>}
      <div className="auth-layout-form">{children}</div>
      {showMedia && (
        <div className="auth-layout-media-column hidden md:flex" data-testid="auth-media">
          {media}
        </div>
      )}
    </div>
  );
}
