import { useRef } from "react";
import { usePacedAnimations } from "../ui/usePacedAnimations";
import { CaptureSettingsCard } from "./CaptureSettingsCard";
import { formatDuration } from "./formatDuration";
import { InputLevelsCard } from "./InputLevelsCard";
import { LevelMeter } from "./LevelMeter";
import { limitWarningText } from "./limitWarning";
import { RecordButton } from "./RecordButton";
import { recordingIndicatorPace } from "./recordingIndicatorPace";
import type { Recorder } from "./useRecorder";

export interface RecordAreaProps {
  recorder: Recorder;
  /** A start or stop is under way: the button waits for it. */
  busy: boolean;
  onStart: () => void;
  onStop: () => void;
}

/** The record button with, while recording, the clock and levels, else the capture settings. */
export function RecordArea({ recorder, busy, onStart, onStop }: RecordAreaProps) {
  const recording = recorder.state === "recording";
  const limitWarning = recording ? limitWarningText(recorder.seconds) : null;
  const ping = useRef<HTMLSpanElement>(null);
  usePacedAnimations(ping, recordingIndicatorPace, recording);
  return (
    <>
      <div className="flex w-full max-w-lg flex-col items-center text-center">
        {recording && (
          <span className="mb-2 inline-flex items-center gap-2 rounded-full bg-rose-50 px-3 py-1 text-xs font-semibold tracking-wide text-rose-700 dark:bg-rose-500/10 dark:text-rose-300">
            <span className="relative flex h-2 w-2">
              {/* The ping grows to twice the dot; its box holds that and contains its painting. */}
              <span ref={ping} className="pointer-events-none absolute -inset-1.5 flex items-center justify-center contain-strict">
                <span className="inline-flex h-2 w-2 animate-ping rounded-full bg-rose-500 opacity-75" />
              </span>
              <span className="relative inline-flex h-2 w-2 rounded-full bg-rose-500" />
            </span>
            GRABANDO REUNIÓN
          </span>
        )}
        <RecordButton recording={recording} disabled={busy} onClick={recording ? onStop : onStart} />
        {recording ? (
          <>
            <p
              className="mt-2 font-mono text-5xl font-semibold tabular-nums text-gray-900 dark:text-gray-50"
              data-testid="recording-clock"
            >
              {formatDuration(recorder.elapsed)}
            </p>
            <div className="mt-4">
              <LevelMeter level={Math.max(recorder.levels.microphone, recorder.levels.system)} />
            </div>
            {limitWarning ? (
              <p
                className="mt-4 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
                data-testid="limit-warning"
              >
                {limitWarning}
              </p>
            ) : (
              <p className="mt-4 text-sm text-gray-500 dark:text-gray-400">
                Capturando audio en directo. Haz clic en el botón para finalizar.
              </p>
            )}
          </>
        ) : (
          <>
            <h1 className="mt-2 text-2xl font-semibold text-gray-900 dark:text-gray-50">Iniciar grabación</h1>
            <p className="mt-2 text-sm text-gray-500 dark:text-gray-400">
              Haz clic en el micrófono para comenzar a grabar la reunión y generar el acta con IA.
            </p>
          </>
        )}
      </div>
      {recording ? <InputLevelsCard recorder={recorder} /> : <CaptureSettingsCard recorder={recorder} />}
    </>
  );
}
