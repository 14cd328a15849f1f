// A minutes-generation job as the web API sends it, and what the page reads from it.

export type GenerationPhase =
  | "idle"
  | "uploading"
  | "queued"
  | "transcribing"
  | "processing"
  | "saving"
  | "completed"
  | "error";

export interface GenerationJob {
  id: string;
  /** "queued", "processing", "completed", "failed" or "cancelled"; anything else counts as failed. */
  status: string;
  phase?: string | null;
  kind: string;
  outputMode: string;
  resultMarkdown?: string | null;
  modelUsed?: string | null;
  errorMessage?: string | null;
  /** The uploaded object the job is made from, when the server tells it. */
  audioPath?: string | null;
}

export function isJobActive(job: GenerationJob): boolean {
  return job.status === "queued" || job.status === "processing";
}

/** The job is writing the minutes (first attempt or the retry). */
export function isDraftingPhase(job: GenerationJob): boolean {
  return job.phase === "redaccion" || job.phase === "redaccion-reintento";
}

/** The phase shown for an active job. */
export function jobPhase(job: GenerationJob): GenerationPhase {
  if (job.status === "queued") return isDraftingPhase(job) ? "processing" : "queued";
  if (job.kind !== "audio") return "processing";
  if (job.outputMode === "transcripcion") return "transcribing";
  return isDraftingPhase(job) ? "processing" : "transcribing";
}

/** A failed job that still produced text (the transcript) worth saving. */
export function hasPartialResult(job: GenerationJob): boolean {
  return job.status === "failed" && Boolean(job.resultMarkdown?.trim());
}
