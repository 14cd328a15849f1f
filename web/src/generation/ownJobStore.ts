// The id of the job this page created and whose minute is not saved yet, kept across tab
// switches and restarts so the next mount can follow it and save it.
const ownJobKey = "trelvik:own-generation-job";

export const ownJobStore = {
  read(): string | null {
    try {
      return localStorage.getItem(ownJobKey);
    } catch {
      return null;
    }
  },
  write(jobId: string): void {
    try {
      localStorage.setItem(ownJobKey, jobId);
    } catch {
      // Then the job is followed only while this screen stays mounted.
    }
  },
  /** Removes the key only while it still names `jobId`: a later run may have stored its own. */
  forget(jobId: string): void {
    if (this.read() === jobId) this.remove();
  },
  remove(): void {
    try {
      localStorage.removeItem(ownJobKey);
    } catch {
      // Nothing to do: a stale id fails its look-up at the next mount and is dropped then.
    }
  },
};
