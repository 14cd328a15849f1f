import { ArrowSquareOutIcon } from "@phosphor-icons/react/dist/csr/ArrowSquareOut";
import { ArrowsClockwiseIcon } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { CheckCircleIcon } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { cardClassName, primaryButtonClassName, secondaryButtonClassName } from "./formStyles";

export interface GenerationCompletedCardProps {
  notice: string | null;
  savedMinuteId: string | null;
  onOpenActa: (minuteId: string) => void;
  onRecordAnother: () => void;
}

/** The minutes are ready. */
export function GenerationCompletedCard({ notice, savedMinuteId, onOpenActa, onRecordAnother }: GenerationCompletedCardProps) {
  return (
    <section className={cardClassName} data-testid="completed-card">
      <div className="flex flex-col items-center text-center">
        <CheckCircleIcon size={48} weight="fill" aria-hidden="true" className="text-emerald-500" />
        <h2 className="mt-3 text-lg font-semibold text-gray-900 dark:text-gray-50">¡Acta generada con éxito!</h2>
        <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">
          La síntesis y los acuerdos de la reunión ya están listos en tu panel.
        </p>
      </div>
      {notice && (
        <p className="mt-4 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200">
          {notice}
        </p>
      )}
      <div className="mt-6 flex flex-col gap-3 sm:flex-row sm:justify-center">
        {savedMinuteId !== null && (
          <button type="button" className={primaryButtonClassName} onClick={() => onOpenActa(savedMinuteId)}>
            <ArrowSquareOutIcon size={18} aria-hidden="true" />
            Abrir acta en navegador
          </button>
        )}
        <button type="button" className={secondaryButtonClassName} onClick={onRecordAnother}>
          <ArrowsClockwiseIcon size={18} aria-hidden="true" />
          Grabar otra reunión
        </button>
      </div>
    </section>
  );
}
