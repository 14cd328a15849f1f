// The recorder state behind the recording screen. It lives as long as the screen: the native
// recording goes on without it, and the next mount rebuilds what the native side can tell.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  audioWindows,
  cancelRecording,
  discardRecording,
  inputDevices,
  isRecording,
  pendingRecordings,
  readRecording,
  saveRecording,
  startRecording,
  stopRecording,
  systemAudioBackend,
  type AudioWindow,
  type InputDeviceInfo,
  type PendingRecording,
} from "./recorderCommands";
import {
  onRecordingFailed,
  onRecordingNotice,
  onRecordingTick,
  type RecordingNotice,
  type Unsubscribe,
} from "./recorderEvents";
import { newestAnswer } from "./newestAnswer";
import { recorderErrorText } from "./recorderErrorText";
import { readMicrophonePref, readTrimSilence, writeMicrophonePref } from "./recordingPreferences";

export type RecorderState = "idle" | "recording" | "ready";

export interface Levels {
  microphone: number;
  system: number;
}

export const zeroLevels: Levels = { microphone: 0, system: 0 };

const startFailedText =
  "No pudimos empezar a grabar. Revisa el micrófono en Ajustes del sistema > Privacidad y seguridad.";
const stopFailedText = "No pudimos cerrar la grabación.";
const recoverFailedText = "No pudimos abrir esa grabación.";
const saveFailedText = "No pudimos guardar el audio.";

/** Counters arrive as fractional seconds; the screen shows whole ones (halves up). */
const wholeSeconds = (seconds: number) => Math.round(seconds);

export function useRecorder() {
  const [state, setStateValue] = useState<RecorderState>("idle");
  const [seconds, setSeconds] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [trimmedSeconds, setTrimmedSeconds] = useState(0);
  const [levels, setLevels] = useState<Levels>(zeroLevels);
  const [blob, setBlob] = useState<Blob | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingRecording[]>([]);
  const [savingId, setSavingId] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [savedAudio, setSavedAudio] = useState(false);
  const [devices, setDevices] = useState<InputDeviceInfo[]>([]);
  const [windows, setWindows] = useState<AudioWindow[]>([]);
  const [applicationWindow, setApplicationWindow] = useState<string | null>(null);
  const [microphone, setMicrophoneValue] = useState<string | null>(readMicrophonePref);
  const [activeMicrophone, setActiveMicrophone] = useState<string | null>(null);
  const [notice, setNotice] = useState<RecordingNotice | null>(null);
  const [systemAudioAvailable, setSystemAudioAvailable] = useState(false);
  /** The native side has said which capture back end it has; until then nothing is said about it. */
  const [systemAudioKnown, setSystemAudioKnown] = useState(false);
  const [systemAudio, setSystemAudio] = useState("none");
  const [includeSystemAudio, setIncludeSystemAudio] = useState(true);

  // Continuations read these when they run, not from the render that created them.
  const currentRecordingId = useRef<string | null>(null);
  const stateRef = useRef<RecorderState>("idle");
  // Counts every time a recording began or ended as this page sees it: an answer to a question
  // asked before then (is a recording running? the reopened file) belongs to a situation that
  // is gone.
  const recordingChanges = useRef(0);
  const mounted = useRef(false);
  // Ids whose save dialog is open, oldest first.
  const savesInFlight = useRef<string[]>([]);
  const setState = useCallback((next: RecorderState) => {
    if ((next === "recording") !== (stateRef.current === "recording")) recordingChanges.current += 1;
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const [loadDevices] = useState(() => newestAnswer(inputDevices, setDevices, []));
  const [loadPending] = useState(() => newestAnswer(pendingRecordings, setPending, []));
  const [refreshWindows] = useState(() => newestAnswer(audioWindows, setWindows, []));

  /** Lets go of the held recording; its files stay, so it shows among the pending ones. */
  const releaseHeld = useCallback(() => {
    currentRecordingId.current = null;
    setBlob(null);
    setSeconds(0);
    setTrimmedSeconds(0);
    setLevels(zeroLevels);
  }, []);

  /** Shows a recording that runs natively without this page having started it. A running
   *  recording is never hidden: one reopened meanwhile is let go in its favour. */
  const reattach = useCallback(
    async (alive: () => boolean) => {
      const asked = recordingChanges.current;
      const running = await isRecording().catch(() => false);
      if (!running || !alive() || recordingChanges.current !== asked || stateRef.current === "recording") return;
      if (stateRef.current === "ready") releaseHeld();
      setState("recording");
    },
    [releaseHeld, setState],
  );

  useEffect(() => {
    let alive = true;
    mounted.current = true;
    systemAudioBackend().then(
      (backend) => {
        if (!alive) return;
        setSystemAudio(backend);
        setSystemAudioAvailable(backend !== "none");
        setSystemAudioKnown(true);
        if (backend === "none") setIncludeSystemAudio(false);
      },
      () => {},
    );
    void reattach(() => alive);
    void loadPending();
    void loadDevices();
    void refreshWindows();

    const onFocus = () => {
      void loadDevices();
      void refreshWindows();
    };
    window.addEventListener("focus", onFocus);

    // A subscription that fails (no shell, a refused listen) leaves that event unheard.
    const subscriptions: Promise<Unsubscribe | null>[] = [
      onRecordingTick((tick) => {
        setSeconds(wholeSeconds(tick.seconds));
        setElapsed(wholeSeconds(tick.elapsedSeconds));
        setLevels({ microphone: tick.microphoneLevel, system: tick.systemLevel });
      }),
      onRecordingFailed((failure) => {
        currentRecordingId.current = null;
        setError(failure.message);
        setState("idle");
        setLevels(zeroLevels);
        // The native side keeps the failed recording registered until it is stopped; what was
        // written stays and comes back as a pending recording.
        stopRecording()
          .catch(() => {})
          .then(() => loadPending());
      }),
      onRecordingNotice((payload) => {
        setNotice(payload);
        if (payload.source === "microphone" && payload.device) setActiveMicrophone(payload.device);
        void loadDevices();
      }),
    ].map((subscription) => subscription.catch(() => null));

    return () => {
      alive = false;
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
      for (const subscription of subscriptions) void subscription.then((unsubscribe) => unsubscribe?.());
    };
  }, [loadDevices, loadPending, refreshWindows, reattach, setState]);

  const setMicrophone = useCallback((deviceKey: string | null) => {
    setMicrophoneValue(deviceKey);
    writeMicrophonePref(deviceKey);
  }, []);

  const dismissNotice = useCallback(() => setNotice(null), []);

  const start = useCallback(async () => {
    setError(null);
    setSaveError(null);
    setWarning(null);
    setNotice(null);
    setSavedAudio(false);
    try {
      const reply = await startRecording({
        includeSystemAudio,
        microphone,
        applicationWindow,
        trimSilence: readTrimSilence(),
      });
      currentRecordingId.current = reply.id;
      setActiveMicrophone(reply.microphone);
      setWarning(reply.warning);
      setBlob(null);
      setSeconds(0);
      setElapsed(0);
      setTrimmedSeconds(0);
      setLevels(zeroLevels);
      setState("recording");
    } catch (failure) {
      // A failed start changes nothing. It may have been refused because a recording runs that
      // this mount has not heard of yet (its own question still on the way): show that one.
      setError(recorderErrorText(failure, startFailedText));
      await reattach(() => mounted.current);
    }
  }, [includeSystemAudio, microphone, applicationWindow, setState, reattach]);

  const stop = useCallback(async () => {
    try {
      const reply = await stopRecording();
      currentRecordingId.current = reply.id;
      setSeconds(wholeSeconds(reply.seconds));
      setTrimmedSeconds(wholeSeconds(reply.trimmedSeconds));
      setLevels(zeroLevels);
      setBlob(await readRecording(reply.id));
      setState("ready");
    } catch (failure) {
      setError(recorderErrorText(failure, stopFailedText));
      setState("idle");
    }
    void loadPending();
  }, [loadPending, setState]);

  const recover = useCallback(
    async (item: PendingRecording) => {
      setError(null);
      setSaveError(null);
      setWarning(null);
      setSavedAudio(false);
      const asked = recordingChanges.current;
      // Only an idle recorder takes the reopened recording: a recording that started or was
      // re-attached meanwhile must stay on screen.
      const stillIdle = () => recordingChanges.current === asked && stateRef.current === "idle";
      try {
        const recording = await readRecording(item.id);
        if (!stillIdle()) return;
        setBlob(recording);
        currentRecordingId.current = item.id;
        setSeconds(wholeSeconds(item.seconds));
        setTrimmedSeconds(0);
        setState("ready");
      } catch (failure) {
        if (stillIdle()) setError(recorderErrorText(failure, recoverFailedText));
        void loadPending();
      }
    },
    [loadPending, setState],
  );

  const discard = useCallback(
    async (id: string) => {
      await discardRecording(id).catch(() => {});
      if (currentRecordingId.current === id) currentRecordingId.current = null;
      await loadPending();
    },
    [loadPending],
  );

  const save = useCallback(async (id: string) => {
    // Its dialog is open already; a second one would only compete with it.
    if (savesInFlight.current.includes(id)) return;
    savesInFlight.current = [...savesInFlight.current, id];
    setSavingId(id);
    setSaveError(null);
    setSavedAudio(false);
    try {
      if (await saveRecording(id)) setSavedAudio(true);
    } catch (failure) {
      setSaveError(recorderErrorText(failure, saveFailedText));
    } finally {
      // Another card's dialog may still be open: that one stays busy.
      savesInFlight.current = savesInFlight.current.filter((open) => open !== id);
      setSavingId(savesInFlight.current.at(-1) ?? null);
    }
  }, []);

  const saveCurrent = useCallback(async () => {
    const id = currentRecordingId.current;
    if (id) await save(id);
  }, [save]);

  const keep = useCallback(() => {
    releaseHeld();
    setState("idle");
    setError(null);
    setSaveError(null);
    setWarning(null);
    setNotice(null);
    setSavedAudio(false);
    void loadPending();
  }, [loadPending, releaseHeld, setState]);

  const reset = useCallback(async () => {
    const id = currentRecordingId.current;
    currentRecordingId.current = null;
    if (stateRef.current === "recording") await cancelRecording().catch(() => {});
    else if (id) await discardRecording(id).catch(() => {});
    keep();
  }, [keep]);

  /** The recording `id` became a minute and its files are gone: it is no longer held by id,
   *  while the screen goes on showing the generation's result. */
  const consumed = useCallback(
    (id: string) => {
      if (currentRecordingId.current === id) currentRecordingId.current = null;
      void loadPending();
    },
    [loadPending],
  );

  /** The id of the recording held now, read when asked. */
  const heldRecordingId = useCallback(() => currentRecordingId.current, []);

  return {
    state,
    seconds,
    elapsed,
    trimmedSeconds,
    levels,
    blob,
    error,
    warning,
    pending,
    savingId,
    saveError,
    savedAudio,
    devices,
    windows,
    applicationWindow,
    microphone,
    activeMicrophone,
    notice,
    systemAudioAvailable,
    systemAudioKnown,
    systemAudio,
    includeSystemAudio,
    refreshWindows,
    setApplicationWindow,
    setMicrophone,
    dismissNotice,
    setIncludeSystemAudio,
    start,
    stop,
    recover,
    discard,
    save,
    saveCurrent,
    keep,
    reset,
    consumed,
    heldRecordingId,
  };
}

export type Recorder = ReturnType<typeof useRecorder>;
