import { ClockIcon } from "@phosphor-icons/react/dist/csr/Clock";
import { cardClassName } from "./formStyles";
import { PendingRecordingCard } from "./PendingRecordingCard";
import type { PendingRecording } from "./recorderCommands";

export interface PendingRecordingsListProps {
  pending: PendingRecording[];
  savingId: string | null;
  /** A start, stop or reopen is under way: no card can be used until it ends. */
  disabled: boolean;
  onUse: (item: PendingRecording) => void;
  onSave: (id: string) => void;
  onDiscard: (id: string) => void;
}

/** Recordings left on the computer by earlier sessions, offered again. */
export function PendingRecordingsList({ pending, savingId, disabled, onUse, onSave, onDiscard }: PendingRecordingsListProps) {
  return (
    <section className={cardClassName} aria-labelledby="pending-recordings-heading">
      <div className="mb-1 flex items-center gap-2">
        <ClockIcon size={18} aria-hidden="true" className="text-brand-600 dark:text-brand-400" />
        <h2 id="pending-recordings-heading" className="text-sm font-semibold text-gray-900 dark:text-gray-100">
          {`Grabaciones sin procesar (${pending.length})`}
        </h2>
      </div>
      <p className="mb-4 text-xs text-gray-500 dark:text-gray-400">
        Puedes procesarlas aquí o guardar una copia MP3 para subirla después desde la app web.
      </p>
      <div className="space-y-2">
        {pending.map((item) => (
          <PendingRecordingCard
            key={item.id}
            meta={item}
            onUse={() => onUse(item)}
            onSave={() => onSave(item.id)}
            onDiscard={() => onDiscard(item.id)}
            saving={savingId === item.id}
            disabled={disabled}
          />
        ))}
      </div>
    </section>
  );
}
