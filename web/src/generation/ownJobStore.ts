// The generation this page started and whose minute is not saved yet, kept per user across tab
// switches and restarts so the next mount can follow it and save its minute once. It is written
// before the job is asked for, so a page that goes away while the creation's reply is on its way
// still knows the job is its own when it comes back.

/** What the page knows of its own generation. */
export interface OwnJob {
  /** The job's id; null while its creation's reply has not arrived. */
  jobId: string | null;
  /** The uploaded object the job is made from. */
  audioPath: string;
  /** The recording on this computer the job is made from: deleted once its minute is saved. */
  recordingId: string | null;
  /** A minute may exist already (a save was sent, or the job was found without its creation's
   *  reply): the next save looks for it in the user's minutes first. */
  lookFirst: boolean;
}

const keyPrefix = "trelvik:own-generation-job";
/** Earlier versions kept one plain job id for whoever was signed in. */
const sharedKey = keyPrefix;

/** Where the user's own job lives. */
export const ownJobKey = (userId: string) => `${keyPrefix}:${userId}`;

function parse(text: string | null): OwnJob | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<OwnJob> | null;
    if (typeof value !== "object" || value === null) return null;
    const jobId = typeof value.jobId === "string" && value.jobId !== "" ? value.jobId : null;
    const audioPath = typeof value.audioPath === "string" ? value.audioPath : "";
    if (jobId === null && audioPath === "") return null;
    return {
      jobId,
      audioPath,
      recordingId: typeof value.recordingId === "string" && value.recordingId !== "" ? value.recordingId : null,
      lookFirst: value.lookFirst !== false,
    };
  } catch {
    return null;
  }
}

/** Same job: the same id, or the same upload while one of them does not know the id yet. */
export function sameOwnJob(a: OwnJob, b: OwnJob): boolean {
  if (a.jobId !== null && b.jobId !== null) return a.jobId === b.jobId;
  return a.audioPath !== "" && a.audioPath === b.audioPath;
}

export const ownJobStore = {
  read(userId: string): OwnJob | null {
    try {
      const own = parse(localStorage.getItem(ownJobKey(userId)));
      if (own) return own;
      // A job id kept by an earlier version: taken as this user's (a look-up as someone else
      // fails and forgets it), and a minute may have been saved for it already.
      const shared = localStorage.getItem(sharedKey);
      if (!shared) return null;
      localStorage.removeItem(sharedKey);
      const moved: OwnJob = { jobId: shared, audioPath: "", recordingId: null, lookFirst: true };
      this.write(userId, moved);
      return moved;
    } catch {
      return null;
    }
  },
  write(userId: string, own: OwnJob): void {
    try {
      localStorage.setItem(ownJobKey(userId), JSON.stringify(own));
    } catch {
      // Then the job is followed only while this page lives.
    }
  },
  /** Changes the stored job only while it is still `own` (a later run may have stored its own). */
  update(userId: string, own: OwnJob, change: Partial<OwnJob>): OwnJob {
    const next = { ...own, ...change };
    const stored = this.read(userId);
    if (stored !== null && sameOwnJob(stored, own)) this.write(userId, next);
    return next;
  },
  /** Removes the stored job only while it is still `own`. */
  forget(userId: string, own: OwnJob): void {
    const stored = this.read(userId);
    if (stored !== null && sameOwnJob(stored, own)) this.remove(userId);
  },
  remove(userId: string): void {
    try {
      localStorage.removeItem(ownJobKey(userId));
    } catch {
      // A stale entry fails its look-up at the next mount and is dropped then.
    }
  },
};
