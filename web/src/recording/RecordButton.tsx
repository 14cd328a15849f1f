import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { StopIcon } from "@phosphor-icons/react/dist/csr/Stop";
import { mergeClassNames } from "../ui/mergeClassNames";

export interface RecordButtonProps {
  recording: boolean;
  disabled: boolean;
  onClick: () => void;
}

/** The round button that starts and stops a recording. */
export function RecordButton({ recording, disabled, onClick }: RecordButtonProps) {
  return (
    <div className="relative flex h-40 w-40 items-center justify-center">
      {recording && (
        <>
          <span className="absolute h-24 w-24 animate-ripple rounded-full bg-rose-500/25" aria-hidden="true" />
          <span
            className="absolute h-24 w-24 animate-ripple rounded-full bg-rose-500/20 [animation-delay:1s]"
            aria-hidden="true"
          />
        </>
      )}
      <button
        type="button"
        aria-label={recording ? "Detener grabación" : "Iniciar grabación"}
        disabled={disabled}
        onClick={onClick}
        className={mergeClassNames(
          "relative flex h-24 w-24 items-center justify-center rounded-full text-white shadow-lg transition-colors",
          "disabled:cursor-wait disabled:opacity-70",
          recording
            ? "bg-rose-600 hover:bg-rose-700 shadow-rose-600/30"
            : "bg-brand-600 hover:bg-brand-700 shadow-brand-600/30 dark:bg-brand-500 dark:hover:bg-brand-600",
        )}
      >
        {recording ? (
          <StopIcon size={36} weight="fill" aria-hidden="true" />
        ) : (
          <MicrophoneIcon size={40} weight="fill" aria-hidden="true" />
        )}
      </button>
    </div>
  );
}
