// Where the page's own generation stands when the page lost sight of it: after a restart, a lost
// reply, or lost contact. A job known by id is asked for; a creation whose reply never came is
// the user's running job, when there is one made from the same upload.
import { ApiClientError } from "../lib/apiClient";
import { isJobActive, type GenerationJob } from "./generationJob";
import { generationJobsApi } from "./generationJobsApi";
import type { OwnJob } from "./ownJobStore";

export type HeldLookup =
  /** The job as the server has it now; `own` names it. */
  | { kind: "job"; job: GenerationJob; own: OwnJob }
  /** The server has no such job: it was deleted, or its creation never took. */
  | { kind: "none" }
  /** No answer: it may still be there. */
  | { kind: "unreachable"; failure: unknown };

const isNotFound = (failure: unknown) => failure instanceof ApiClientError && failure.status === 404;

/** A running job is the one whose creation's reply was lost unless the server says it was made
 *  from another upload. */
const madeFrom = (job: GenerationJob, held: OwnJob) => !job.audioPath || job.audioPath === held.audioPath;

export async function lookUpHeldJob(held: OwnJob): Promise<HeldLookup> {
  try {
    if (held.jobId !== null) return { kind: "job", job: await generationJobsApi.get(held.jobId), own: held };
    const { job } = await generationJobsApi.getActive();
    if (!job || !isJobActive(job) || !madeFrom(job, held)) return { kind: "none" };
    // Found without the creation's reply: another device may be saving it too.
    return { kind: "job", job, own: { ...held, jobId: job.id, lookFirst: true } };
  } catch (failure) {
    return isNotFound(failure) ? { kind: "none" } : { kind: "unreachable", failure };
  }
}
