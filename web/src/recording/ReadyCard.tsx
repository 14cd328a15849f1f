import { CheckCircleIcon } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { WarningIcon } from "@phosphor-icons/react/dist/csr/Warning";
import { WaveformIcon } from "@phosphor-icons/react/dist/csr/Waveform";
import { maxUploadBytes } from "../generation/generationLimits";
import { cardClassName, primaryButtonClassName, secondaryButtonClassName } from "./formStyles";
import { formatDuration } from "./formatDuration";
import { SaveAudioButton } from "./SaveAudioButton";

export interface ReadyCardProps {
  seconds: number;
  trimmedSeconds: number;
  oversize: boolean;
  meetingName: string;
  onMeetingNameChange: (name: string) => void;
  saving: boolean;
  onGenerate: () => void;
  onDiscard: () => void;
  onSaveAudio: () => void;
}

const maxUploadMegabytes = maxUploadBytes / 1_048_576;

/** A stopped (or reopened) recording, ready to be named and turned into minutes. */
export function ReadyCard(props: ReadyCardProps) {
  const { seconds, trimmedSeconds, oversize, meetingName, saving } = props;
  return (
    <section className={cardClassName} data-testid="ready-card">
      <div className="flex flex-col items-center text-center">
        <CheckCircleIcon size={44} weight="fill" aria-hidden="true" className="text-emerald-500" />
        <h2 className="mt-2 text-lg font-semibold text-gray-900 dark:text-gray-50">Grabación completada</h2>
        <p className="mt-1 text-sm text-gray-600 dark:text-gray-300">
          Duración: <strong className="font-semibold">{formatDuration(seconds)}</strong>. Lista para procesar
        </p>
        {trimmedSeconds > 0 && (
          <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">
            {`Se dejaron fuera ${formatDuration(trimmedSeconds)} de silencio.`}
          </p>
        )}
      </div>
      {oversize && (
        <div
          className="mt-4 flex items-start gap-2 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
          data-testid="oversize-box"
        >
          <WarningIcon size={18} aria-hidden="true" className="mt-0.5 shrink-0" />
          <p>
            {`Esta grabación pasa de los ${maxUploadMegabytes} MB que acepta la subida, así que no se puede generar el acta con ella. Sigue guardada en el equipo por si la necesitas.`}
          </p>
        </div>
      )}
      <div className="mt-5 space-y-1.5">
        <label htmlFor="acta-title" className="text-sm font-medium text-gray-700 dark:text-gray-200">
          Nombre de la reunión (opcional)
        </label>
        <input
          id="acta-title"
          type="text"
          value={meetingName}
          onChange={(event) => props.onMeetingNameChange(event.target.value)}
          placeholder="Ej. Sincronización semanal de producto"
          className="w-full rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-900 shadow-sm placeholder:text-gray-400 focus:border-brand-500 focus:outline-none focus:ring-2 focus:ring-brand-500/30 dark:border-gray-700 dark:bg-gray-950 dark:text-gray-100 dark:placeholder:text-gray-500"
        />
        <p className="text-xs text-gray-500 dark:text-gray-400">
          Ayuda a identificar el audio. La IA redactará el título y contenido del acta.
        </p>
      </div>
      <div className="mt-5 flex gap-3">
        <button
          type="button"
          className={`${primaryButtonClassName} flex-1`}
          disabled={oversize || saving}
          onClick={props.onGenerate}
        >
          <WaveformIcon size={18} aria-hidden="true" />
          Generar acta con IA
        </button>
        <button type="button" className={secondaryButtonClassName} disabled={saving} onClick={props.onDiscard}>
          Descartar
        </button>
      </div>
      <div className="mt-4 flex justify-center">
        <SaveAudioButton
          label="Guardar audio MP3 para usarlo después en la web"
          saving={saving}
          onClick={props.onSaveAudio}
        />
      </div>
    </section>
  );
}
