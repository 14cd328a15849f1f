// The first half of a generation: the recording goes up to the storage and a job is created
// from it. It runs on when the recording screen unmounts; `isCurrent` tells it whether the run
// that asked still counts, and a run that no longer does ends silently after removing what it
// made (the upload, or the job it has just created).
import { deleteUploadedAudio, uploadAudio, type UploadedAudio } from "./audioUpload";
import type { GenerationJob } from "./generationJob";
import { createAudioJobRequest, generationJobsApi } from "./generationJobsApi";
import { ownJobStore } from "./ownJobStore";

export type StartOutcome =
  /** A new job of this page, already stored as its own. */
  | { kind: "created"; job: GenerationJob }
  /** The user already had a job running; `own` when it is the one this page held. */
  | { kind: "existing"; job: GenerationJob; own: boolean }
  | { kind: "failed"; failure: unknown }
  /** The run was cancelled or started over meanwhile. */
  | { kind: "dropped" };

export interface StartRequest {
  blob: Blob;
  meetingName: string;
  /** The own job held when this run began (a retry after lost contact still holds it). */
  heldJobId: string | null;
  signal: AbortSignal;
  isCurrent: () => boolean;
}

const dropped: StartOutcome = { kind: "dropped" };

export async function startGeneration(request: StartRequest): Promise<StartOutcome> {
  const { blob, meetingName, heldJobId, isCurrent } = request;
  let upload: UploadedAudio | null = null;
  try {
    upload = await uploadAudio(blob, request.signal);
    if (!isCurrent()) {
      await deleteUploadedAudio(upload.audioPath);
      return dropped;
    }
    const reply = await generationJobsApi.createAudio(createAudioJobRequest(upload, meetingName, blob));
    if (!reply.existing) {
      if (!isCurrent()) {
        await generationJobsApi.cancel(reply.job.id).catch(() => {});
        return dropped;
      }
      // From here the job owns the object, and the stored id lets any later mount follow it.
      ownJobStore.write(reply.job.id);
      return { kind: "created", job: reply.job };
    }
    // The running job works on an earlier upload: this one is not needed.
    const unused = upload.audioPath;
    upload = null;
    await deleteUploadedAudio(unused);
    if (!isCurrent()) return dropped;
    const own = heldJobId !== null && reply.job.id === heldJobId;
    // A held job that is not the running one has ended while nobody could see it.
    if (!own && heldJobId !== null) ownJobStore.forget(heldJobId);
    return { kind: "existing", job: reply.job, own };
  } catch (failure) {
    if (upload) await deleteUploadedAudio(upload.audioPath);
    return isCurrent() ? { kind: "failed", failure } : dropped;
  }
}
