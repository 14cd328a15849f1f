// Turns a held recording into a saved minute: upload, job creation, polling, saving. The job
// this page created is remembered in local storage until its minute is saved, so a later mount
// (another tab, a restart) follows it and saves it.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../lib/apiClient";
import { deleteUploadedAudio, uploadAudio, type UploadedAudio } from "./audioUpload";
import {
  hasPartialResult,
  isJobActive,
  jobPhase,
  type GenerationJob,
  type GenerationPhase,
} from "./generationJob";
import { createAudioJobRequest, generationJobsApi } from "./generationJobsApi";
import { maxPollFailures, pollIntervalMs } from "./generationLimits";
import { minutesApi, type CreateMinuteRequest } from "./minutesApi";
import { ownJobStore } from "./ownJobStore";
import { titleFromMarkdown } from "./titleFromMarkdown";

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

export function useGeneration({ onSaved }: UseGenerationOptions) {
  const [phase, setPhase] = useState<GenerationPhase>("idle");
  const [job, setJobValue] = useState<GenerationJob | null>(null);
  const [adopted, setAdopted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [failedSaveJob, setFailedSaveJob] = useState<GenerationJob | null>(null);

  // Read by continuations at the moment they run.
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(false);
  const pollFailures = useRef(0);
  const runCounter = useRef(0);
  const controller = useRef<AbortController | null>(null);
  const userTitle = useRef("");
  const ownJobId = useRef<string | null>(null);
  const lastJob = useRef<GenerationJob | null>(null);
  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;

  // Every step reads only refs and state setters, so one set of functions serves the hook's life.
  const steps = useMemo(() => {
    const setJob = (next: GenerationJob | null) => {
      lastJob.current = next;
      setJobValue(next);
    };
    const clearPollTimer = () => {
      if (pollTimer.current !== null) clearTimeout(pollTimer.current);
      pollTimer.current = null;
    };
    const forgetOwnJob = () => {
      ownJobId.current = null;
      ownJobStore.remove();
    };
    const isCurrent = (run: number) => mounted.current && runCounter.current === run;
    const clearResult = () => {
      setAdopted(false);
      setJob(null);
      setError(null);
      setNotice(null);
      setFailedSaveJob(null);
    };

    const finishJob = async (finished: GenerationJob) => {
      if (finished.id !== ownJobId.current) {
        // Another run's job: it saves its own minute, the page only reports that it ended.
        setPhase("completed");
        setNotice(adoptedDoneNotice);
        onSavedRef.current(null);
        return;
      }
      const content = finished.resultMarkdown?.trim() ?? "";
      if (!content) {
        forgetOwnJob();
        setPhase("error");
        setError("La generación terminó sin contenido.");
        return;
      }
      setPhase("saving");
      setFailedSaveJob(null);
      const request: CreateMinuteRequest = {
        groupId: null,
        title: titleFromMarkdown(content, userTitle.current),
        content,
        ...(finished.modelUsed ? { modelUsed: finished.modelUsed } : {}),
        generationJobId: finished.id,
      };
      try {
        const minute = await minutesApi.create(request);
        forgetOwnJob();
        onSavedRef.current(minute.id);
        if (mounted.current) setPhase("completed");
      } catch (failure) {
        // Unmounted: the stored job id lets the next mount save it again.
        if (!mounted.current) return;
        setFailedSaveJob(finished);
        setPhase("error");
        setError(errorText(failure, saveFailedText));
      }
    };

    /** Shows the job; true while it is still running and worth another look. */
    const applyJob = (seen: GenerationJob): boolean => {
      setJob(seen);
      if (isJobActive(seen)) {
        setPhase(jobPhase(seen));
        return true;
      }
      if (seen.status === "completed") {
        void finishJob(seen);
        return false;
      }
      if (hasPartialResult(seen)) {
        setNotice(trimmedOrNull(seen.errorMessage) ?? partialNotice);
        void finishJob(seen);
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

    // One request in flight per run; the interval counts from the end of each answer.
    const pollJob = async (jobId: string, run: number) => {
      if (!isCurrent(run)) return;
      try {
        const seen = await generationJobsApi.get(jobId);
        if (!isCurrent(run)) return;
        pollFailures.current = 0;
        if (!applyJob(seen)) return;
      } catch (failure) {
        if (!isCurrent(run)) return;
        pollFailures.current += 1;
        if (pollFailures.current >= maxPollFailures) {
          setPhase("error");
          setError(errorText(failure, lostContactText));
          return;
        }
      }
      schedulePoll(jobId, run);
    };

    const trackJob = (followed: GenerationJob, run: number) => {
      pollFailures.current = 0;
      if (applyJob(followed)) schedulePoll(followed.id, run);
    };

    const generate = async (blob: Blob, meetingName: string) => {
      clearPollTimer();
      const run = ++runCounter.current;
      const abort = new AbortController();
      controller.current = abort;
      userTitle.current = meetingName.trim();
      setPhase("uploading");
      forgetOwnJob();
      clearResult();

      let upload: UploadedAudio | null = null;
      try {
        upload = await uploadAudio(blob, abort.signal);
        if (runCounter.current !== run) {
          await deleteUploadedAudio(upload.audioPath);
          return;
        }
        const reply = await generationJobsApi.createAudio(createAudioJobRequest(upload, meetingName, blob));
        if (runCounter.current !== run) {
          if (reply.existing) await deleteUploadedAudio(upload.audioPath);
          else await generationJobsApi.cancel(reply.job.id).catch(() => {});
          return;
        }
        if (reply.existing) {
          // The running job works on another recording: this upload is not needed.
          await deleteUploadedAudio(upload.audioPath);
          upload = null;
          if (!mounted.current) return;
          setAdopted(true);
          setNotice(adoptedNotice);
        } else {
          ownJobId.current = reply.job.id;
          ownJobStore.write(reply.job.id);
          // From here the job owns the object; the next mount follows the stored job.
          upload = null;
          if (!mounted.current) return;
        }
        trackJob(reply.job, run);
      } catch (failure) {
        if (upload) await deleteUploadedAudio(upload.audioPath);
        if (!isCurrent(run)) return;
        setPhase("error");
        setError(errorText(failure, startFailedText));
      }
    };

    const cancel = () => {
      clearPollTimer();
      runCounter.current += 1;
      controller.current?.abort();
      const seen = lastJob.current;
      const toCancel = seen && isJobActive(seen) && seen.id === ownJobId.current ? seen.id : null;
      forgetOwnJob();
      setPhase("idle");
      clearResult();
      if (toCancel) void generationJobsApi.cancel(toCancel).catch(() => {});
    };

    const reset = () => {
      clearPollTimer();
      runCounter.current += 1;
      forgetOwnJob();
      setPhase("idle");
      clearResult();
    };

    /** Follows the job a previous mount left running: this page's own first, else any. */
    const resume = async (stillMounted: () => boolean) => {
      const run = runCounter.current;
      const current = () => stillMounted() && isCurrent(run);
      const storedId = ownJobStore.read();
      if (storedId) {
        ownJobId.current = storedId;
        try {
          const stored = await generationJobsApi.get(storedId);
          if (!current()) return;
          trackJob(stored, run);
          return;
        } catch {
          if (!current()) return;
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

    return { generate, cancel, reset, finishJob, resume, clearPollTimer };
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
    () => (failedSaveJob ? () => void steps.finishJob(failedSaveJob) : null),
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
