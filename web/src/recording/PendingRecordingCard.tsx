import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { DownloadSimpleIcon } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { TrashIcon } from "@phosphor-icons/react/dist/csr/Trash";
import { formatDuration } from "./formatDuration";
import type { PendingRecording } from "./recorderCommands";

/** Day, short month and the time, as people in Colombia write them (no year, no seconds). */
export const pendingDateFormat = new Intl.DateTimeFormat("es-CO", {
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

export interface PendingRecordingCardProps {
  meta: PendingRecording;
  onUse: () => void;
  onSave: () => void;
  onDiscard: () => void;
  saving: boolean;
  /** Another recorder step is under way (a start, a stop, a reopen). */
  disabled?: boolean;
}

/** A start time that no calendar can show (the metadata holds any 64-bit value) shows as stored. */
export function pendingDateText(startedAtMs: number): string {
  const date = new Date(startedAtMs);
  return Number.isNaN(date.getTime()) ? String(startedAtMs) : pendingDateFormat.format(date);
}

function sourcesText(meta: PendingRecording): string {
  if (!meta.finished) return "Sesión interrumpida, audio recuperado";
  return meta.systemAudio ? "Micrófono y audio del sistema" : "Solo micrófono";
}

const iconButtonClassName =
  "rounded-lg p-2 text-gray-500 hover:bg-gray-100 hover:text-gray-700 disabled:cursor-not-allowed " +
  "disabled:opacity-50 dark:text-gray-400 dark:hover:bg-gray-800 dark:hover:text-gray-200";

/** One recording left on the computer, to process, save as MP3 or delete. */
export function PendingRecordingCard({ meta, onUse, onSave, onDiscard, saving, disabled = false }: PendingRecordingCardProps) {
  const unavailable = saving || disabled;
  return (
    <div
      data-testid="pending-recording"
      className="flex items-center gap-3 rounded-xl border border-gray-200 bg-gray-50 px-4 py-3 dark:border-gray-800 dark:bg-gray-800/40"
    >
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-gray-900 dark:text-gray-100">
          {`${pendingDateText(meta.startedAtMs)}, ${formatDuration(Math.round(meta.seconds))}`}
        </p>
        <p className="truncate text-xs text-gray-500 dark:text-gray-400">{sourcesText(meta)}</p>
      </div>
      <button
        type="button"
        disabled={unavailable}
        onClick={onUse}
        className="rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-700 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-brand-500 dark:hover:bg-brand-600"
      >
        Procesar
      </button>
      <button
        type="button"
        disabled={unavailable}
        onClick={onSave}
        aria-label="Guardar audio MP3"
        title="Guardar audio MP3"
        className={iconButtonClassName}
      >
        {saving ? (
          <CircleNotchIcon size={16} aria-hidden="true" className="animate-spin" />
        ) : (
          <DownloadSimpleIcon size={16} aria-hidden="true" />
        )}
      </button>
      <button
        type="button"
        disabled={unavailable}
        onClick={onDiscard}
        aria-label="Descartar la grabación"
        className={iconButtonClassName}
      >
        <TrashIcon size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
