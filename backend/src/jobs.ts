// Generation jobs on a clock: a job passes through its steps, one per step length, and then takes
// its end state. Once a job has ended, that is written down, so a later start with another step
// length can never show it running again.
import { randomUUID } from "node:crypto";
import type { DataFolder } from "./store/dataFolder.ts";
import type { Job, JobEnd, JobStep } from "./store/records.ts";
import { minutesMarkdown, modelUsed, transcriptMarkdown } from "./minutesMarkdown.ts";
import type { JobScript } from "./scenario.ts";

export const defaultSteps: JobStep[] = [
  { status: "queued", phase: null },
  { status: "processing", phase: "transcripcion" },
  { status: "processing", phase: "diarizacion" },
  { status: "processing", phase: "redaccion" },
];

export interface JobView {
  id: string;
  status: string;
  phase: string | null;
  kind: string;
  outputMode: string;
  audioName: string;
  /** The uploaded object the job is made from: how a client that lost the creation's reply
   * tells its own job. */
  audioPath: string;
  durationSeconds: number;
  resultMarkdown: string | null;
  modelUsed: string | null;
  errorMessage: string | null;
  createdAt: string;
}

export interface NewJob {
  userId: string;
  audioName: string;
  audioPath: string;
  audioType: string;
  durationSeconds: number;
}

function endOf(script: JobScript | undefined, job: NewJob): JobEnd {
  const end = script?.end;
  const status = end?.status ?? "completed";
  const markdown =
    end?.resultMarkdown !== undefined
      ? end.resultMarkdown
      : status === "completed"
        ? minutesMarkdown(job.audioName, job.durationSeconds)
        : end?.partial
          ? transcriptMarkdown(job.audioName, job.durationSeconds)
          : null;
  return {
    status,
    resultMarkdown: markdown,
    errorMessage: end?.errorMessage ?? (status === "failed" ? "La generación falló en el servidor." : null),
    modelUsed: end?.modelUsed !== undefined ? end.modelUsed : status === "completed" ? modelUsed : null,
  };
}

export class Jobs {
  constructor(
    private readonly data: DataFolder,
    private readonly stepMs: number,
  ) {}

  private stepIndex(job: Job, now: number): number {
    return Math.floor((now - job.startedAtMs) / job.stepMs);
  }

  view(job: Job, now = Date.now()): JobView {
    const running = job.endedAt === null && this.stepIndex(job, now) < job.steps.length;
    const step = running ? job.steps[Math.max(0, this.stepIndex(job, now))]! : null;
    return {
      id: job.id,
      status: step ? step.status : job.end.status,
      phase: step ? (step.phase ?? null) : null,
      kind: job.kind,
      outputMode: job.outputMode,
      audioName: job.audioName,
      audioPath: job.audioPath,
      durationSeconds: job.durationSeconds,
      resultMarkdown: step ? null : (job.end.resultMarkdown ?? null),
      modelUsed: step ? null : (job.end.modelUsed ?? null),
      errorMessage: step ? null : (job.end.errorMessage ?? null),
      createdAt: job.createdAt,
    };
  }

  isActive(job: Job, now = Date.now()): boolean {
    const { status } = this.view(job, now);
    return job.endedAt === null && this.stepIndex(job, now) < job.steps.length && (status === "queued" || status === "processing");
  }

  /** The user's job, with its end written down if the clock has reached it. */
  find(userId: string, id: string): Job | undefined {
    const job = this.data.jobs.value.jobs.find((j) => j.id === id && j.userId === userId);
    return job && this.settle(job);
  }

  active(userId: string): Job | undefined {
    const now = Date.now();
    return [...this.data.jobs.value.jobs].reverse().find((j) => j.userId === userId && this.isActive(j, now));
  }

  private settle(job: Job): Job {
    if (job.endedAt !== null || this.stepIndex(job, Date.now()) < job.steps.length) return job;
    const endedAt = new Date(job.startedAtMs + job.steps.length * job.stepMs).toISOString();
    return this.data.jobs.update((d) => {
      const j = d.jobs.find((x) => x.id === job.id)!;
      j.endedAt = endedAt;
      return j;
    });
  }

  create(job: NewJob, script: JobScript | undefined): Job {
    const created: Job = {
      id: randomUUID(),
      userId: job.userId,
      kind: script?.kind ?? "audio",
      outputMode: script?.outputMode ?? "acta",
      audioName: job.audioName,
      audioPath: job.audioPath,
      audioType: job.audioType,
      durationSeconds: job.durationSeconds,
      createdAt: new Date().toISOString(),
      startedAtMs: Date.now(),
      stepMs: script?.stepMs ?? this.stepMs,
      steps: script?.steps ?? defaultSteps,
      end: endOf(script, job),
      endedAt: null,
    };
    this.data.jobs.update((d) => {
      d.jobs.push(created);
    });
    return created;
  }

  cancel(job: Job): Job {
    if (!this.isActive(job)) return job;
    return this.data.jobs.update((d) => {
      const j = d.jobs.find((x) => x.id === job.id)!;
      j.end = { status: "cancelled", resultMarkdown: null, errorMessage: null, modelUsed: null };
      j.endedAt = new Date().toISOString();
      return j;
    });
  }
}
