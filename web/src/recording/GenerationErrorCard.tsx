import { WarningCircleIcon } from "@phosphor-icons/react/dist/csr/WarningCircle";
import { cardClassName, primaryButtonClassName, secondaryButtonClassName } from "./formStyles";
import { SaveAudioButton } from "./SaveAudioButton";

export interface GenerationErrorCardProps {
  error: string | null;
  retrySave: (() => void) | null;
  hasRecording: boolean;
  saving: boolean;
  onRetry: () => void;
  onStartOver: () => void;
  onSaveAudio: () => void;
}

/** The generation failed: what went wrong and how to go on. */
export function GenerationErrorCard(props: GenerationErrorCardProps) {
  const { error, retrySave, hasRecording, saving } = props;
  return (
    <section className={cardClassName} data-testid="error-card">
      <div className="flex flex-col items-center text-center">
        <WarningCircleIcon size={48} weight="fill" aria-hidden="true" className="text-rose-500" />
        <h2 className="mt-3 text-lg font-semibold text-gray-900 dark:text-gray-50">No pudimos procesar el acta</h2>
        {error && <p className="mt-1 text-sm text-rose-700 dark:text-rose-300">{error}</p>}
        <p className="mt-3 text-xs text-gray-500 dark:text-gray-400">
          {retrySave
            ? "El acta ya está redactada y solo faltó guardarla, así que reintentar no vuelve a transcribir la reunión ni gasta horas de tu plan otra vez."
            : "El archivo de audio sigue intacto en tu equipo. Puedes reintentar la generación sin volver a grabar."}
        </p>
      </div>
      <div className="mt-6 flex flex-col gap-3 sm:flex-row sm:justify-center">
        {retrySave ? (
          <button type="button" className={primaryButtonClassName} disabled={saving} onClick={retrySave}>
            Reintentar el guardado
          </button>
        ) : (
          hasRecording && (
            <button type="button" className={primaryButtonClassName} disabled={saving} onClick={props.onRetry}>
              Reintentar
            </button>
          )
        )}
        <button type="button" className={secondaryButtonClassName} onClick={props.onStartOver}>
          Empezar de nuevo
        </button>
      </div>
      {hasRecording && (
        <div className="mt-4 flex justify-center">
          <SaveAudioButton label="Guardar audio MP3" saving={saving} onClick={props.onSaveAudio} />
        </div>
      )}
    </section>
  );
}
