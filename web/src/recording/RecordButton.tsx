import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { StopIcon } from "@phosphor-icons/react/dist/csr/Stop";
import { useRef } from "react";
import { mergeClassNames } from "../ui/mergeClassNames";
import { usePacedAnimations } from "../ui/usePacedAnimations";
import { recordingIndicatorPace } from "./recordingIndicatorPace";

export interface RecordButtonProps {
  recording: boolean;
  disabled: boolean;
  onClick: () => void;
}

/** The round button that starts and stops a recording. */
export function RecordButton({ recording, disabled, onClick }: RecordButtonProps) {
  const ripples = useRef<HTMLSpanElement>(null);
  usePacedAnimations(ripples, recordingIndicatorPace, recording);
  return (
    <div className="relative flex h-40 w-40 items-center justify-center">
      {recording && (
        // The ripples grow to 2.2 times the button (about 211 px). Their box, just wider than
        // that, contains their painting, so each frame repaints that box and not the screen
        // around it.
        <span
          ref={ripples}
          className="pointer-events-none absolute flex size-54 items-center justify-center contain-strict"
          aria-hidden="true"
        >
          <span className="absolute h-24 w-24 animate-ripple rounded-full bg-rose-500/25" />
          <span className="absolute h-24 w-24 animate-ripple rounded-full bg-rose-500/20 [animation-delay:1s]" />
        </span>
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
