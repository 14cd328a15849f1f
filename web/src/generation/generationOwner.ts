// The generation work that outlives the recording screen. The screen and its generation hook
// come and go with the tab, but an upload with its job creation, or the save of a minute, runs
// on. Such an operation lives here with the number of the run and the user it belongs to, so a
// screen of that user that mounts meanwhile joins it instead of starting it again or missing it.
// `generate`, `cancel` and `reset` each begin a new run; an answer is applied only while its run
// is still the current one.
import type { GenerationJob } from "./generationJob";
import type { OwnJob } from "./ownJobStore";
import { forgetSentSaves, saveMinute, type SaveOutcome } from "./saveMinute";
import { startGeneration, type StartOutcome } from "./startGeneration";

interface FlightBase {
  run: number;
  userId: string;
  userTitle: string;
}

export type Flight =
  | (FlightBase & { step: "starting"; outcome: Promise<StartOutcome> })
  | (FlightBase & { step: "saving"; job: GenerationJob; own: OwnJob; outcome: Promise<SaveOutcome> });

let run = 0;
let flight: Flight | null = null;
let uploadController: AbortController | null = null;
/** Saves under way or done, by job: a job's minute is created once. Failed ones are dropped. */
const saves = new Map<string, Promise<SaveOutcome>>();

function settle(entry: Flight): void {
  void entry.outcome.then(() => {
    if (flight === entry) flight = null;
  });
}

export interface OwnedStart {
  userId: string;
  blob: Blob;
  meetingName: string;
  recordingId: string | null;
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

  /** The user's upload or save under way in the current run, for a mount to join. */
  inFlight(userId: string): Flight | null {
    return flight && flight.run === run && flight.userId === userId ? flight : null;
  },

  /** Uploads the recording and creates its job for `asked`. */
  start(asked: number, request: OwnedStart): Promise<StartOutcome> {
    const controller = new AbortController();
    uploadController = controller;
    const outcome = startGeneration({ ...request, signal: controller.signal, isCurrent: () => asked === run });
    const entry: Flight = {
      step: "starting",
      run: asked,
      userId: request.userId,
      userTitle: request.meetingName.trim(),
      outcome,
    };
    flight = entry;
    settle(entry);
    return outcome;
  },

  /** Stops the upload under way at its next check (it then removes what it sent). */
  abortUpload(): void {
    uploadController?.abort();
  },

  /** Saves the job's minute once: a save of the same job under way or done is answered as is. */
  save(asked: number, userId: string, job: GenerationJob, userTitle: string, own: OwnJob): Promise<SaveOutcome> {
    const known = saves.get(job.id);
    if (known) return known;
    const outcome = saveMinute({ userId, job, userTitle, own });
    saves.set(job.id, outcome);
    void outcome.then((result) => {
      if (!result.saved) saves.delete(job.id);
    });
    const entry: Flight = { step: "saving", run: asked, userId, job, own, userTitle, outcome };
    flight = entry;
    settle(entry);
    return outcome;
  },

  /** Forgets everything, as a fresh page load does (tests start from here). */
  clear(): void {
    run += 1;
    flight = null;
    uploadController = null;
    saves.clear();
    forgetSentSaves();
  },
};
