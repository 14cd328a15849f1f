// Turns a held recording into a saved minute: upload, job creation, polling, saving. The job
// this page created is remembered in local storage until it ends, so a later mount (another
// tab, a restart) follows it and saves it. The upload and the save run on in `generationOwner`
// when the screen unmounts; the next mount joins them there.
import { useEffect, useMemo, useRef, useState } from "react";
import { ApiClientError, errorText } from "../lib/apiClient";
import { generationOwner, type Flight, type OwnedStartOutcome } from "./generationOwner";
import {
  hasPartialResult,
  isJobActive,
  jobPhase,
  type GenerationJob,
  type GenerationPhase,
} from "./generationJob";
import { generationJobsApi } from "./generationJobsApi";
import { maxPollFailures, pollIntervalMs } from "./generationLimits";
import { ownJobStore } from "./ownJobStore";
import { minuteContent, type SaveOutcome } from "./saveMinute";

export interface UseGenerationOptions {
  /** The new minute's id once an own job's minute is saved; null when an adopted job ended. */
  onSaved: (minuteId: string | null) => void;
}

const adoptedNotice =
  "Ya tenías una generación en curso, así que esperamos a que termine. Tu grabación sigue guardada en el equipo.";
const adoptedDoneNotice = "Terminó la generación que tenías en curso. La encuentras en Mis actas.";
const partialNotice =
  "El acta no llegó a redactarse. Guardamos la transcripción para que no pierdas la grabación.";
const startFailedText = "No pudimos iniciar la generación del acta.";
const lostContactText =
  "Perdimos el contacto con el servidor. La generación puede haber seguido: revísala en la app web.";
const saveFailedText = "El acta se generó pero no pudimos guardarla.";

const trimmedOrNull = (text: string | null | undefined) => text?.trim() || null;
const isNotFound = (failure: unknown) => failure instanceof ApiClientError && failure.status === 404;

export function useGeneration({ onSaved }: UseGenerationOptions) {
  const [phase, setPhase] = useState<GenerationPhase>("idle");
  const [job, setJobValue] = useState<GenerationJob | null>(null);
  const [adopted, setAdoptedValue] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [failedSaveJob, setFailedSaveJob] = useState<GenerationJob | null>(null);

  // Read by continuations at the moment they run.
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(false);
  const pollFailures = useRef(0);
  const userTitle = useRef("");
  /** The job whose minute this page saves. */
  const ownJobId = useRef<string | null>(null);
  /** Shown as somebody else's job: its end is reported without a minute id. */
  const adoptedRef = useRef(false);
  const lastJob = useRef<GenerationJob | null>(null);
  const failedSaveRun = useRef(0);
  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;

  // Every step reads only refs and state setters, so one set of functions serves the hook's life.
  const steps = useMemo(() => {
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
      ownJobId.current = null;
      ownJobStore.remove();
    };
    /** The answer belongs to this mount and to the run that counts now. */
    const isCurrent = (run: number) => mounted.current && generationOwner.isCurrent(run);
    const clearResult = () => {
      setAdopted(false);
      setJob(null);
      setError(null);
      setNotice(null);
      setFailedSaveJob(null);
    };

    const showSaveOutcome = (run: number, saved: GenerationJob, outcome: SaveOutcome) => {
      // Cancelled or started over meanwhile: the save's outcome no longer belongs on screen.
      if (!generationOwner.isCurrent(run)) return;
      if (outcome.saved) {
        if (ownJobId.current === saved.id) ownJobId.current = null;
        if (adoptedRef.current) {
          // Made from another recording than the one held: the held one is not replaced.
          if (mounted.current) setNotice(adoptedDoneNotice);
          onSavedRef.current(null);
        } else {
          onSavedRef.current(outcome.minuteId);
        }
        if (mounted.current) setPhase("completed");
        return;
      }
      // Unmounted: the stored job id lets the next mount save it again.
      if (!mounted.current) return;
      failedSaveRun.current = run;
      setFailedSaveJob(saved);
      setPhase("error");
      setError(errorText(outcome.failure, saveFailedText));
    };

    const saveJob = async (finished: GenerationJob, run: number) => {
      setPhase("saving");
      setFailedSaveJob(null);
      const outcome = await generationOwner.save(run, finished, userTitle.current);
      showSaveOutcome(run, finished, outcome);
    };

    const finishJob = (finished: GenerationJob, run: number) => {
      if (finished.id !== ownJobId.current) {
        // Another run's job: it saves its own minute, the page only reports that it ended.
        setPhase("completed");
        setNotice(adoptedDoneNotice);
        onSavedRef.current(null);
        return;
      }
      if (!minuteContent(finished)) {
        forgetOwnJob();
        setPhase("error");
        setError("La generación terminó sin contenido.");
        return;
      }
      void saveJob(finished, run);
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

    const schedulePoll = (jobId: string, run: number) => {
      clearPollTimer();
      pollTimer.current = setTimeout(() => {
        pollTimer.current = null;
        void pollJob(jobId, run);
      }, pollIntervalMs);
    };

    /** Counts one failed look-up; false once there were too many in a row. */
    const countFailure = (failure: unknown): boolean => {
      pollFailures.current += 1;
      if (pollFailures.current < maxPollFailures) return true;
      // The own job stays remembered: the next mount or a retry finds it again.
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
      schedulePoll(jobId, run);
    };

    const trackJob = (followed: GenerationJob, run: number) => {
      pollFailures.current = 0;
      if (applyJob(followed, run)) schedulePoll(followed.id, run);
    };

    const applyStart = (run: number, outcome: OwnedStartOutcome) => {
      if (!isCurrent(run)) return;
      switch (outcome.kind) {
        case "dropped":
          return;
        case "failed":
          setPhase("error");
          setError(errorText(outcome.failure, startFailedText));
          return;
        case "created":
          ownJobId.current = outcome.job.id;
          break;
        case "existing":
          // The job this page created stays its own: its minute is saved once it ends. Only
          // when it came from this very recording does that minute replace the recording.
          if (outcome.own) ownJobId.current = outcome.job.id;
          if (!outcome.own || !outcome.sameRecording) {
            setAdopted(true);
            setNotice(adoptedNotice);
          }
          break;
      }
      trackJob(outcome.job, run);
    };

    const generate = async (blob: Blob, meetingName: string) => {
      clearPollTimer();
      const heldJobId = ownJobId.current ?? ownJobStore.read();
      const run = generationOwner.beginRun();
      userTitle.current = meetingName.trim();
      setPhase("uploading");
      // The stored id stays until the new job is known: a restart meanwhile still finds it.
      ownJobId.current = null;
      clearResult();
      applyStart(run, await generationOwner.start(run, blob, meetingName, heldJobId));
    };

    const cancel = () => {
      clearPollTimer();
      generationOwner.beginRun();
      generationOwner.abortUpload();
      const seen = lastJob.current;
      const toCancel =
        seen && isJobActive(seen) && seen.id === ownJobId.current && !adoptedRef.current ? seen.id : null;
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
      if (!generationOwner.isCurrent(failedSaveRun.current)) return;
      void saveJob(failed, failedSaveRun.current);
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
      ownJobId.current = flight.job.id;
      setJob(flight.job);
      setPhase("saving");
      const outcome = await flight.outcome;
      if (current()) showSaveOutcome(run, flight.job, outcome);
    };

    /** Follows the job a previous mount left running: this page's own first, else any. */
    const resume = async (stillMounted: () => boolean) => {
      const run = generationOwner.currentRun();
      const current = () => stillMounted() && isCurrent(run);
      const flight = generationOwner.inFlight();
      if (flight) return join(flight, run, current);
      const storedId = ownJobStore.read();
      if (storedId) {
        ownJobId.current = storedId;
        try {
          const stored = await generationJobsApi.get(storedId);
          if (!current()) return;
          trackJob(stored, run);
          return;
        } catch (failure) {
          if (!current()) return;
          if (!isNotFound(failure)) {
            // Only the server's "no such job" forgets it; anything else may pass.
            pollFailures.current = 0;
            if (countFailure(failure)) schedulePoll(storedId, run);
            return;
          }
          forgetOwnJob();
        }
      }
      try {
        const { job: active } = await generationJobsApi.getActive();
        if (!current() || !active || !isJobActive(active)) return;
        setAdopted(true);
        trackJob(active, run);
      } catch {
        // Nothing to follow.
      }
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
    generate: steps.generate,
    cancel: steps.cancel,
    reset: steps.reset,
    retrySave,
  };
}

export type Generation = ReturnType<typeof useGeneration>;
