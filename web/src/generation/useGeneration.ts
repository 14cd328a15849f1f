// Turns a held recording into a saved minute: upload, job creation, polling, saving. The job
// this page created is remembered per user in local storage until its minute is saved, so a
// later mount (another tab, a restart) follows it and saves it once. The upload and the save run
// on in `generationOwner` when the screen unmounts; the next mount joins them there.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../lib/apiClient";
import { generationOwner, type Flight } from "./generationOwner";
import {
  hasPartialResult,
  isJobActive,
  jobPhase,
  type GenerationJob,
  type GenerationPhase,
} from "./generationJob";
import { generationJobsApi } from "./generationJobsApi";
import { maxPollFailures, pollIntervalMs } from "./generationLimits";
import { lookUpHeldJob, type HeldLookup } from "./heldJobLookup";
import { ownJobStore, type OwnJob } from "./ownJobStore";
import { deleteUploadedAudio } from "./audioUpload";
import { findMinuteOf, minuteContent, type SaveOutcome } from "./saveMinute";
import type { StartOutcome } from "./startGeneration";

export interface UseGenerationOptions {
  /** The signed-in user: the own job is stored for them alone. */
  userId: string;
  /** An own job's minute is saved (its id, and the recording it was made from, now deleted), or
   *  an adopted job ended (both null). Called even when the screen has gone meanwhile. */
  onSaved: (minuteId: string | null, recordingId: string | null) => void;
}

const adoptedNotice =
  "Ya tenías una generación en curso, así que esperamos a que termine. Tu grabación sigue guardada en el equipo.";
const adoptedDoneNotice = "Terminó la generación que tenías en curso. La encuentras en Mis actas.";
const adoptedUnlistedNotice =
  "Terminó la generación que tenías en curso. Su acta la guarda la aplicación que la inició; si no aparece en Mis actas, revísala en la app web.";
const partialNotice =
  "El acta no llegó a redactarse. Guardamos la transcripción para que no pierdas la grabación.";
const startFailedText = "No pudimos iniciar la generación del acta.";
const lostContactText =
  "Perdimos el contacto con el servidor. La generación puede haber seguido: revísala en la app web.";
const saveFailedText = "El acta se generó pero no pudimos guardarla.";

const trimmedOrNull = (text: string | null | undefined) => text?.trim() || null;
/** A job worth following or saving; any other has ended without anything to keep. */
const isUsable = (seen: GenerationJob) => isJobActive(seen) || seen.status === "completed" || hasPartialResult(seen);

export function useGeneration({ userId, onSaved }: UseGenerationOptions) {
  const [phase, setPhaseValue] = useState<GenerationPhase>("idle");
  const [job, setJobValue] = useState<GenerationJob | null>(null);
  const [adopted, setAdoptedValue] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [failedSaveJob, setFailedSaveJob] = useState<GenerationJob | null>(null);
  const [lookingUp, setLookingUp] = useState(false);

  // Read by continuations at the moment they run.
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(false);
  const pollFailures = useRef(0);
  const userTitle = useRef("");
  const phaseRef = useRef<GenerationPhase>("idle");
  /** The job whose minute this page saves. */
  const ownJob = useRef<OwnJob | null>(null);
  /** Shown as somebody else's job: its end is reported without a minute id. */
  const adoptedRef = useRef(false);
  const lastJob = useRef<GenerationJob | null>(null);
  const failedSaveRun = useRef(0);
  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;
  const userIdRef = useRef(userId);
  userIdRef.current = userId;

  // Every step reads only refs and state setters, so one set of functions serves the hook's life.
  const steps = useMemo(() => {
    const setPhase = (next: GenerationPhase) => {
      phaseRef.current = next;
      setPhaseValue(next);
    };
    const setJob = (next: GenerationJob | null) => {
      lastJob.current = next;
      setJobValue(next);
    };
    const setAdopted = (value: boolean) => {
      adoptedRef.current = value;
      setAdoptedValue(value);
    };
    const clearPollTimer = () => {
      if (pollTimer.current !== null) clearTimeout(pollTimer.current);
      pollTimer.current = null;
    };
    const forgetOwnJob = () => {
      ownJob.current = null;
      ownJobStore.remove(userIdRef.current);
    };
    const isOwn = (seen: GenerationJob) => ownJob.current !== null && ownJob.current.jobId === seen.id;
    /** The answer belongs to this mount and to the run that counts now. */
    const isCurrent = (run: number) => mounted.current && generationOwner.isCurrent(run);
    const clearResult = () => {
      setAdopted(false);
      setJob(null);
      setError(null);
      setNotice(null);
      setFailedSaveJob(null);
      setLookingUp(false);
    };

    const showSaveOutcome = (run: number, saved: GenerationJob, outcome: SaveOutcome) => {
      if (outcome.saved) {
        if (ownJob.current?.jobId === saved.id) ownJob.current = null;
        // A saved minute is always reported: the list shows it and its recording is let go.
        onSavedRef.current(outcome.minuteId, outcome.recordingId);
        if (isCurrent(run)) setPhase("completed");
        return;
      }
      // Unmounted or moved on: the stored own job lets the next mount or a retry save it.
      if (!isCurrent(run)) return;
      failedSaveRun.current = run;
      setFailedSaveJob(saved);
      setPhase("error");
      setError(errorText(outcome.failure, saveFailedText));
    };

    const saveJob = async (finished: GenerationJob, own: OwnJob, run: number) => {
      setPhase("saving");
      setFailedSaveJob(null);
      const outcome = await generationOwner.save(run, userIdRef.current, finished, userTitle.current, own);
      showSaveOutcome(run, finished, outcome);
    };

    /** Another run's job ended: it saves its own minute; the page says only what it can see. */
    const finishAdopted = async (finished: GenerationJob, run: number) => {
      const listed = await findMinuteOf(finished.id).catch(() => null);
      if (!isCurrent(run)) return;
      setPhase("completed");
      setNotice(listed !== null ? adoptedDoneNotice : adoptedUnlistedNotice);
      onSavedRef.current(null, null);
    };

    const finishJob = (finished: GenerationJob, run: number) => {
      const own = ownJob.current;
      if (own === null || !isOwn(finished)) {
        void finishAdopted(finished, run);
        return;
      }
      if (!minuteContent(finished)) {
        forgetOwnJob();
        setPhase("error");
        setError("La generación terminó sin contenido.");
        return;
      }
      void saveJob(finished, own, run);
    };

    /** Shows the job; true while it is still running and worth another look. */
    const applyJob = (seen: GenerationJob, run: number): boolean => {
      setJob(seen);
      if (isJobActive(seen)) {
        setPhase(jobPhase(seen));
        return true;
      }
      if (seen.status === "completed") {
        finishJob(seen, run);
        return false;
      }
      if (hasPartialResult(seen)) {
        setNotice(trimmedOrNull(seen.errorMessage) ?? partialNotice);
        finishJob(seen, run);
        return false;
      }
      forgetOwnJob();
      setPhase("error");
      setError(
        trimmedOrNull(seen.errorMessage) ??
          (seen.status === "cancelled" ? "Generación cancelada." : "La generación no pudo completarse."),
      );
      return false;
    };

    const scheduleAgain = (again: () => void) => {
      clearPollTimer();
      pollTimer.current = setTimeout(() => {
        pollTimer.current = null;
        again();
      }, pollIntervalMs);
    };

    /** Counts one failed look-up; false once there were too many in a row. */
    const countFailure = (failure: unknown): boolean => {
      pollFailures.current += 1;
      if (pollFailures.current < maxPollFailures) return true;
      // The own job stays remembered: the next mount or a retry finds it again.
      setLookingUp(false);
      setPhase("error");
      setError(errorText(failure, lostContactText));
      return false;
    };

    // One request in flight per run; the interval counts from the end of each answer.
    const pollJob = async (jobId: string, run: number) => {
      if (!isCurrent(run)) return;
      try {
        const seen = await generationJobsApi.get(jobId);
        if (!isCurrent(run)) return;
        pollFailures.current = 0;
        if (!applyJob(seen, run)) return;
      } catch (failure) {
        if (!isCurrent(run) || !countFailure(failure)) return;
      }
      scheduleAgain(() => void pollJob(jobId, run));
    };

    const trackJob = (followed: GenerationJob, run: number) => {
      pollFailures.current = 0;
      if (applyJob(followed, run)) scheduleAgain(() => void pollJob(followed.id, run));
    };

    /** Follows the own job a look-up found. */
    const followFound = (found: Extract<HeldLookup, { kind: "job" }>, run: number) => {
      ownJob.current = ownJobStore.update(userIdRef.current, found.own, found.own);
      setLookingUp(false);
      trackJob(found.job, run);
    };

    /** Nothing is left of the held job: forgets it, and its upload when no job took it. */
    const dropHeld = (held: OwnJob) => {
      if (ownJob.current !== null && ownJob.current.audioPath === held.audioPath) ownJob.current = null;
      ownJobStore.forget(userIdRef.current, held);
      if (held.jobId === null && held.audioPath) void deleteUploadedAudio(held.audioPath);
    };

    const applyStart = (run: number, outcome: StartOutcome) => {
      if (!isCurrent(run)) return;
      switch (outcome.kind) {
        case "dropped":
          return;
        case "failed":
          // A creation without an answer stays the page's own until a look-up tells.
          if (outcome.own) ownJob.current = outcome.own;
          setPhase("error");
          setError(errorText(outcome.failure, startFailedText));
          return;
        case "created":
          ownJob.current = outcome.own;
          break;
        case "existing":
          setAdopted(true);
          setNotice(adoptedNotice);
          break;
      }
      trackJob(outcome.job, run);
    };

    const upload = async (run: number, blob: Blob, meetingName: string, recordingId: string | null) => {
      setPhase("uploading");
      const userId = userIdRef.current;
      applyStart(run, await generationOwner.start(run, { userId, blob, meetingName, recordingId }));
    };

    const generate = async (blob: Blob, meetingName: string, recordingId: string | null = null) => {
      clearPollTimer();
      const run = generationOwner.beginRun();
      userTitle.current = meetingName.trim();
      clearResult();
      const held = ownJob.current ?? ownJobStore.read(userIdRef.current);
      if (held === null) return upload(run, blob, meetingName, recordingId);
      // A job of this page may still run or be done: a new upload would transcribe twice.
      setPhase("idle");
      setLookingUp(true);
      const found = await lookUpHeldJob(held);
      if (!isCurrent(run)) return;
      setLookingUp(false);
      if (found.kind === "unreachable") {
        ownJob.current = held;
        setPhase("error");
        setError(errorText(found.failure, lostContactText));
        return;
      }
      if (found.kind === "job" && isUsable(found.job)) {
        if (found.own.recordingId !== recordingId) setNotice(adoptedNotice);
        followFound(found, run);
        return;
      }
      dropHeld(held);
      await upload(run, blob, meetingName, recordingId);
    };

    const cancel = () => {
      // A save under way is not called off: it finishes and is reported.
      if (phaseRef.current === "saving") return;
      clearPollTimer();
      generationOwner.beginRun();
      generationOwner.abortUpload();
      const seen = lastJob.current;
      const toCancel = seen && isJobActive(seen) && isOwn(seen) && !adoptedRef.current ? seen.id : null;
      forgetOwnJob();
      setPhase("idle");
      clearResult();
      if (toCancel) void generationJobsApi.cancel(toCancel).catch(() => {});
    };

    const reset = () => {
      clearPollTimer();
      generationOwner.beginRun();
      forgetOwnJob();
      setPhase("idle");
      clearResult();
    };

    const retrySave = (failed: GenerationJob) => {
      const own = ownJob.current;
      if (!generationOwner.isCurrent(failedSaveRun.current) || own === null) return;
      void saveJob(failed, own, failedSaveRun.current);
    };

    /** Shows the upload or save an earlier mount left under way, and takes over its outcome. */
    const join = async (flight: Flight, run: number, current: () => boolean) => {
      userTitle.current = flight.userTitle;
      if (flight.step === "starting") {
        setPhase("uploading");
        const outcome = await flight.outcome;
        if (current()) applyStart(run, outcome);
        return;
      }
      ownJob.current = flight.own;
      setJob(flight.job);
      setPhase("saving");
      const outcome = await flight.outcome;
      if (current()) showSaveOutcome(run, flight.job, outcome);
    };

    /** Looks the stored own job up until an answer comes (or too many tries fail). */
    const resumeHeld = async (held: OwnJob, run: number, current: () => boolean) => {
      const found = await lookUpHeldJob(held);
      if (!current()) return;
      if (found.kind === "unreachable") {
        if (countFailure(found.failure)) scheduleAgain(() => void (current() && resumeHeld(held, run, current)));
        return;
      }
      if (found.kind === "job") {
        followFound(found, run);
        return;
      }
      dropHeld(held);
      setLookingUp(false);
      // A job known by id that is gone; any running job of the user is followed instead.
      if (held.jobId !== null) await adoptActive(run, current);
    };

    const adoptActive = async (run: number, current: () => boolean) => {
      try {
        const { job: active } = await generationJobsApi.getActive();
        if (!current() || !active || !isJobActive(active)) return;
        setAdopted(true);
        trackJob(active, run);
      } catch {
        // Nothing to follow.
      }
    };

    /** Follows the job a previous mount left running: this page's own first, else any. */
    const resume = async (stillMounted: () => boolean) => {
      const run = generationOwner.currentRun();
      const current = () => stillMounted() && isCurrent(run);
      const flight = generationOwner.inFlight(userIdRef.current);
      if (flight) return join(flight, run, current);
      const held = ownJobStore.read(userIdRef.current);
      if (held === null) return adoptActive(run, current);
      ownJob.current = held;
      pollFailures.current = 0;
      setLookingUp(true);
      await resumeHeld(held, run, current);
    };

    return { generate, cancel, reset, retrySave, resume, clearPollTimer };
  }, []);

  useEffect(() => {
    let alive = true;
    mounted.current = true;
    void steps.resume(() => alive);
    return () => {
      alive = false;
      mounted.current = false;
      steps.clearPollTimer();
    };
  }, [steps]);

  const retrySave = useMemo(
    () => (failedSaveJob ? () => steps.retrySave(failedSaveJob) : null),
    [failedSaveJob, steps],
  );

  return {
    phase,
    job,
    adopted,
    error,
    notice,
    /** A stored own job is being looked up: nothing new should start until it is known. */
    lookingUp,
    generate: steps.generate,
    cancel: steps.cancel,
    reset: steps.reset,
    retrySave,
  };
}

export type Generation = ReturnType<typeof useGeneration>;
