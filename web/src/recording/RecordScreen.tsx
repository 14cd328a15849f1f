// The screen of the tab "record": record a meeting, then turn the recording into minutes.
import { useCallback, useRef, useState } from "react";
import { maxUploadBytes } from "../generation/generationLimits";
import { useGeneration } from "../generation/useGeneration";
import { GenerationCompletedCard } from "./GenerationCompletedCard";
import { GenerationErrorCard } from "./GenerationErrorCard";
import { GenerationLookupCard } from "./GenerationLookupCard";
import { GenerationProgressCard } from "./GenerationProgressCard";
import { NoticeBanner } from "./NoticeBanner";
import { PendingRecordingsList } from "./PendingRecordingsList";
import { ReadyCard } from "./ReadyCard";
import { RecordArea } from "./RecordArea";
import { StatusLine } from "./StatusLine";
import { useRecorder } from "./useRecorder";

export interface RecordScreenProps {
  /** The signed-in user, whose own generation the screen follows. */
  userId: string;
  /** A generation ended with saved minutes, or a followed job of another run ended. */
  onSaved: () => void;
  onOpenActa: (minuteId: string) => void;
}

const savedAudioText =
  "Audio guardado como MP3. Puedes subirlo más tarde desde la app web para generar el acta.";

export function RecordScreen({ userId, onSaved, onOpenActa }: RecordScreenProps) {
  const recorder = useRecorder();
  const [meetingName, setMeetingName] = useState("");
  const [savedMinuteId, setSavedMinuteId] = useState<string | null>(null);
  // A start, stop or reopen is on its way to the native side. One at a time: a second press
  // would be refused there, and a reopen answering after a start would hide the recording.
  const [recorderBusy, setRecorderBusy] = useState(false);
  const recorderBusyRef = useRef(false);

  const generation = useGeneration({
    userId,
    onSaved: (minuteId, recordingId) => {
      // The saved minute replaces its recording, whose files the save has deleted.
      if (recordingId !== null) recorder.consumed(recordingId);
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

  const { phase, lookingUp } = generation;
  const generationBusy = phase !== "idle" && phase !== "completed" && phase !== "error";
  const recording = recorder.state === "recording";
  // Only the user stops a recording: a generation found meanwhile is shown beside it.
  const idleScreen = phase === "idle" && !lookingUp;

  const generate = () => {
    if (!recorder.blob) return;
    void generation.generate(recorder.blob, meetingName, recorder.heldRecordingId());
  };

  const startOver = (keepFiles: boolean) => {
    generation.reset();
    // A running recording is not the held one: it goes on, with its stop button in view.
    if (!recording) {
      if (keepFiles) recorder.keep();
      else void recorder.reset();
    }
    setMeetingName("");
    setSavedMinuteId(null);
  };

  const saving = recorder.savingId !== null;
  const oversize = recorder.blob !== null && recorder.blob.size > maxUploadBytes;
  const showPending = recorder.state === "idle" && idleScreen && recorder.pending.length > 0;

  return (
    <div className="flex w-full flex-col items-center gap-4 px-6 py-8">
      {recorder.notice && <NoticeBanner notice={recorder.notice} onDismiss={recorder.dismissNotice} />}
      {recorder.warning && (
        <StatusLine tone="amber" icon>
          {`Grabando solo micrófono: ${recorder.warning}`}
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
      {lookingUp && <GenerationLookupCard />}
      {(recording || (idleScreen && recorder.blob === null)) && (
        <RecordArea
          recorder={recorder}
          busy={recorderBusy}
          onStart={() => void runRecorderStep(recorder.start)}
          onStop={() => void runRecorderStep(recorder.stop)}
        />
      )}
      {idleScreen && recorder.blob !== null && (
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
