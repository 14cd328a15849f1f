// The screen of the tab "record": record a meeting, then turn the recording into minutes.
import { useCallback, useEffect, useRef, useState } from "react";
import { maxUploadBytes } from "../generation/generationLimits";
import { useGeneration } from "../generation/useGeneration";
import { GenerationCompletedCard } from "./GenerationCompletedCard";
import { GenerationErrorCard } from "./GenerationErrorCard";
import { GenerationProgressCard } from "./GenerationProgressCard";
import { NoticeBanner } from "./NoticeBanner";
import { PendingRecordingsList } from "./PendingRecordingsList";
import { ReadyCard } from "./ReadyCard";
import { RecordArea } from "./RecordArea";
import { StatusLine } from "./StatusLine";
import { useRecorder } from "./useRecorder";

export interface RecordScreenProps {
  /** A generation ended with saved minutes, or a followed job of another run ended. */
  onSaved: () => void;
  onOpenActa: (minuteId: string) => void;
}

const autoStoppedText =
  "Detuvimos la grabación porque ya tenías una generación en curso. El audio quedó guardado en el equipo y aparece abajo cuando esta termine.";
const savedAudioText =
  "Audio guardado como MP3. Puedes subirlo más tarde desde la app web para generar el acta.";

export function RecordScreen({ onSaved, onOpenActa }: RecordScreenProps) {
  const recorder = useRecorder();
  const [meetingName, setMeetingName] = useState("");
  const [savedMinuteId, setSavedMinuteId] = useState<string | null>(null);
  const [autoStopped, setAutoStopped] = useState(false);
  // A start, stop or reopen is on its way to the native side. One at a time: a second press
  // would be refused there, and a reopen answering after a start would hide the recording.
  const [recorderBusy, setRecorderBusy] = useState(false);
  const recorderBusyRef = useRef(false);

  // The blob handed to the running generation, and the one held now: only when they are the
  // same recording does a saved minute replace (delete) it.
  const generatedBlob = useRef<Blob | null>(null);
  const heldBlob = useRef<Blob | null>(recorder.blob);
  heldBlob.current = recorder.blob;

  const generation = useGeneration({
    onSaved: (minuteId) => {
      if (minuteId !== null && generatedBlob.current !== null && heldBlob.current === generatedBlob.current) {
        generatedBlob.current = null;
        void recorder.consume();
      }
      setSavedMinuteId(minuteId);
      onSaved();
    },
  });

  const runRecorderStep = useCallback(async (step: () => Promise<void>) => {
    if (recorderBusyRef.current) return;
    recorderBusyRef.current = true;
    setRecorderBusy(true);
    try {
      await step();
    } finally {
      recorderBusyRef.current = false;
      setRecorderBusy(false);
    }
  }, []);

  const { phase } = generation;
  const generationBusy = phase !== "idle" && phase !== "completed" && phase !== "error";
  const recording = recorder.state === "recording";
  const { stop } = recorder;

  // A recording and a busy generation meet when a mount finds both running: the recording is
  // stopped and held while the generation goes on. During a start or stop the stop waits for
  // that step to end (this runs again then), and is not sent when the step already ended it.
  useEffect(() => {
    if (generationBusy && recording && !recorderBusy) {
      setAutoStopped(true);
      void runRecorderStep(stop);
    }
  }, [generationBusy, recording, recorderBusy, stop, runRecorderStep]);

  const generate = () => {
    if (!recorder.blob) return;
    generatedBlob.current = recorder.blob;
    void generation.generate(recorder.blob, meetingName);
  };

  const startOver = (keepFiles: boolean) => {
    generation.reset();
    // A running recording is not the held one: it goes on, with its stop button in view.
    if (!recording) {
      if (keepFiles) recorder.keep();
      else void recorder.reset();
    }
    generatedBlob.current = null;
    setMeetingName("");
    setSavedMinuteId(null);
    setAutoStopped(false);
  };

  const saving = recorder.savingId !== null;
  const oversize = recorder.blob !== null && recorder.blob.size > maxUploadBytes;
  const showPending = recorder.state === "idle" && phase === "idle" && recorder.pending.length > 0;

  return (
    <div className="flex w-full flex-col items-center gap-4 px-6 py-8">
      {recorder.notice && <NoticeBanner notice={recorder.notice} onDismiss={recorder.dismissNotice} />}
      {recorder.warning && (
        <StatusLine tone="amber" icon>
          {`Grabando solo micrófono: ${recorder.warning}`}
        </StatusLine>
      )}
      {autoStopped && (
        <StatusLine tone="amber" icon>
          {autoStoppedText}
        </StatusLine>
      )}
      {recorder.error && (
        <StatusLine tone="rose" icon>
          {recorder.error}
        </StatusLine>
      )}
      {recorder.saveError && (
        <StatusLine tone="rose" role="alert">
          {recorder.saveError}
        </StatusLine>
      )}
      {recorder.savedAudio && (
        <StatusLine tone="emerald" role="status">
          {savedAudioText}
        </StatusLine>
      )}
      {showPending && (
        <PendingRecordingsList
          pending={recorder.pending}
          savingId={recorder.savingId}
          disabled={recorderBusy}
          onUse={(item) => void runRecorderStep(() => recorder.recover(item))}
          onSave={(id) => void recorder.save(id)}
          onDiscard={(id) => void recorder.discard(id)}
        />
      )}
      {(recording || (phase === "idle" && recorder.blob === null)) && (
        <RecordArea
          recorder={recorder}
          busy={recorderBusy}
          onStart={() => void runRecorderStep(recorder.start)}
          onStop={() => void runRecorderStep(recorder.stop)}
        />
      )}
      {phase === "idle" && recorder.blob !== null && (
        <ReadyCard
          seconds={recorder.seconds}
          trimmedSeconds={recorder.trimmedSeconds}
          oversize={oversize}
          meetingName={meetingName}
          onMeetingNameChange={setMeetingName}
          saving={saving}
          onGenerate={generate}
          onDiscard={() => startOver(false)}
          onSaveAudio={() => void recorder.saveCurrent()}
        />
      )}
      {generationBusy && (
        <GenerationProgressCard
          phase={phase}
          notice={generation.notice}
          adopted={generation.adopted}
          onCancel={generation.cancel}
        />
      )}
      {phase === "completed" && (
        <GenerationCompletedCard
          notice={generation.notice}
          savedMinuteId={savedMinuteId}
          onOpenActa={onOpenActa}
          onRecordAnother={() => startOver(true)}
        />
      )}
      {phase === "error" && (
        <GenerationErrorCard
          error={generation.error}
          retrySave={generation.retrySave}
          hasRecording={recorder.blob !== null}
          saving={saving}
          onRetry={generate}
          onStartOver={() => startOver(true)}
          onSaveAudio={() => void recorder.saveCurrent()}
        />
      )}
    </div>
  );
}
