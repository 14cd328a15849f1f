import { SlidersHorizontalIcon } from "@phosphor-icons/react/dist/csr/SlidersHorizontal";
import { capturesApplications } from "./applicationCapture";
import { cardClassName } from "./formStyles";
import { MicrophonePicker } from "./MicrophonePicker";
import { SystemAudioSwitch } from "./SystemAudioSwitch";
import type { Recorder } from "./useRecorder";
import { WindowChooser } from "./WindowChooser";

/** Before recording: the microphone, the system audio and, optionally, the meeting's window. */
export function CaptureSettingsCard({ recorder }: { recorder: Recorder }) {
  return (
    <section className={cardClassName}>
      <div className="mb-4 flex items-center gap-2">
        <SlidersHorizontalIcon size={18} aria-hidden="true" className="text-brand-600 dark:text-brand-400" />
        <h2 className="text-sm font-semibold text-gray-900 dark:text-gray-100">
          Configuración de captura de audio
        </h2>
      </div>
      <div className="space-y-4">
        <MicrophonePicker
          devices={recorder.devices}
          selected={recorder.microphone}
          onSelect={recorder.setMicrophone}
        />
        <SystemAudioSwitch
          available={recorder.systemAudioAvailable}
          known={recorder.systemAudioKnown}
          included={recorder.includeSystemAudio}
          onChange={recorder.setIncludeSystemAudio}
        />
        {capturesApplications(recorder.systemAudio) && recorder.includeSystemAudio && (
          <WindowChooser
            windows={recorder.windows}
            selected={recorder.applicationWindow}
            onSelect={recorder.setApplicationWindow}
            onRefresh={() => void recorder.refreshWindows()}
          />
        )}
      </div>
    </section>
  );
}
