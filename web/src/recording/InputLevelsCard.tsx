import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { SpeakerHighIcon } from "@phosphor-icons/react/dist/csr/SpeakerHigh";
import { capturesApplications } from "./applicationCapture";
import { cardClassName } from "./formStyles";
import { SourceLevel } from "./SourceLevel";
import type { Recorder } from "./useRecorder";

/** While recording: each source's live level and the microphone that records. */
export function InputLevelsCard({ recorder }: { recorder: Recorder }) {
  const applicationAudio = capturesApplications(recorder.systemAudio) && recorder.applicationWindow !== null;
  return (
    <section className={cardClassName}>
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className="text-sm font-semibold text-gray-900 dark:text-gray-100">Nivel de entrada</h2>
        {recorder.activeMicrophone && (
          <span
            className="max-w-[200px] truncate text-xs text-gray-500 dark:text-gray-400"
            title={recorder.activeMicrophone}
          >
            {recorder.activeMicrophone}
          </span>
        )}
      </div>
      <div className="space-y-3">
        <SourceLevel
          icon={<MicrophoneIcon size={18} aria-hidden="true" />}
          label="Tu micrófono"
          level={recorder.levels.microphone}
        />
        <SourceLevel
          icon={<SpeakerHighIcon size={18} aria-hidden="true" />}
          label={applicationAudio ? "Audio de la aplicación" : "Audio del sistema"}
          level={recorder.levels.system}
          disabled={!recorder.includeSystemAudio || recorder.warning !== null}
        />
      </div>
    </section>
  );
}
