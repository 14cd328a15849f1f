// The generation work that outlives the recording screen. The screen and its generation hook
// come and go with the tab, but an upload with its job creation, or the save of a minute, runs
// on. Such an operation lives here with the number of the run it belongs to, so a screen that
// mounts meanwhile joins it instead of starting it again or missing it. `generate`, `cancel` and
// `reset` each begin a new run; an answer is applied only while its run is still the current one.
import type { GenerationJob } from "./generationJob";
import { saveMinute, type SaveOutcome } from "./saveMinute";
import { startGeneration, type StartOutcome } from "./startGeneration";

/** A start's outcome, and whether an existing own job was made from the very recording sent. */
export type OwnedStartOutcome = StartOutcome & { sameRecording?: boolean };

export type Flight =
  | { step: "starting"; run: number; userTitle: string; outcome: Promise<OwnedStartOutcome> }
  | { step: "saving"; run: number; job: GenerationJob; userTitle: string; outcome: Promise<SaveOutcome> };

let run = 0;
let flight: Flight | null = null;
let uploadController: AbortController | null = null;
/** Saves under way or done, by job: a job's minute is created once. Failed ones are dropped. */
const saves = new Map<string, Promise<SaveOutcome>>();
/** The job each recording's blob was sent to, so a retry can tell its own job from another's. */
let jobsMadeFrom = new WeakMap<Blob, string>();

function settle<T>(entry: Flight, outcome: Promise<T>): void {
  void outcome.then(() => {
    if (flight === entry) flight = null;
  });
}

export const generationOwner = {
  /** Starts a new run: from now on, answers of earlier runs are dropped. */
  beginRun(): number {
    return ++run;
  },

  currentRun(): number {
    return run;
  },

  isCurrent(asked: number): boolean {
    return asked === run;
  },

  /** The current run's upload or save under way, for a mount to join. */
  inFlight(): Flight | null {
    return flight && flight.run === run ? flight : null;
  },

  /** Uploads the recording and creates its job for `asked`. */
  start(asked: number, blob: Blob, meetingName: string, heldJobId: string | null): Promise<OwnedStartOutcome> {
    const controller = new AbortController();
    uploadController = controller;
    const sameRecording = heldJobId !== null && jobsMadeFrom.get(blob) === heldJobId;
    const outcome = startGeneration({
      blob,
      meetingName,
      heldJobId,
      signal: controller.signal,
      isCurrent: () => asked === run,
    }).then((started): OwnedStartOutcome => {
      if (started.kind === "created") jobsMadeFrom.set(blob, started.job.id);
      return started.kind === "existing" ? { ...started, sameRecording } : started;
    });
    const entry: Flight = { step: "starting", run: asked, userTitle: meetingName.trim(), outcome };
    flight = entry;
    settle(entry, outcome);
    return outcome;
  },

  /** Stops the upload under way at its next check (it then removes what it sent). */
  abortUpload(): void {
    uploadController?.abort();
  },

  /** Saves the job's minute once: a save of the same job under way or done is answered as is. */
  save(asked: number, job: GenerationJob, userTitle: string): Promise<SaveOutcome> {
    const known = saves.get(job.id);
    if (known) return known;
    const outcome = saveMinute(job, userTitle);
    saves.set(job.id, outcome);
    void outcome.then((result) => {
      if (!result.saved) saves.delete(job.id);
    });
    const entry: Flight = { step: "saving", run: asked, job, userTitle, outcome };
    flight = entry;
    settle(entry, outcome);
    return outcome;
  },

  /** Forgets everything, as a fresh page load does (tests start from here). */
  clear(): void {
    run += 1;
    flight = null;
    uploadController = null;
    saves.clear();
    jobsMadeFrom = new WeakMap();
  },
};
