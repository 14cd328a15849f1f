import { InfoIcon } from "@phosphor-icons/react/dist/csr/Info";
import { WarningIcon } from "@phosphor-icons/react/dist/csr/Warning";
import { XIcon } from "@phosphor-icons/react/dist/csr/X";
import { mergeClassNames } from "../ui/mergeClassNames";
import { openPrivacySettings } from "./recorderCommands";
import type { RecordingNotice } from "./recorderEvents";

export interface NoticeBannerProps {
  notice: RecordingNotice;
  onDismiss: () => void;
}

/** One notice from the recorder (a device lost, changed or back) with its close button. */
export function NoticeBanner({ notice, onDismiss }: NoticeBannerProps) {
  const warning = notice.kind === "warning";
  const Icon = warning ? WarningIcon : InfoIcon;
  return (
    <div
      data-testid="notice-banner"
      className={mergeClassNames(
        "flex w-full max-w-lg items-start gap-3 rounded-xl border px-4 py-3 text-sm",
        warning
          ? "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
          : "border-gray-200 bg-gray-50 text-gray-800 dark:border-gray-700 dark:bg-gray-800/60 dark:text-gray-200",
      )}
    >
      <Icon size={18} aria-hidden="true" className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1 space-y-2">
        <p>{notice.message}</p>
        {notice.settings && (
          <button
            type="button"
            className="text-xs font-semibold underline underline-offset-2"
            onClick={() => void openPrivacySettings().catch(() => {})}
          >
            Abrir Ajustes del sistema
          </button>
        )}
      </div>
      <button
        type="button"
        aria-label="Descartar el aviso"
        className="shrink-0 rounded-md p-0.5 opacity-70 hover:opacity-100"
        onClick={onDismiss}
      >
        <XIcon size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
