// The first half of a generation: the recording goes up to the storage and a job is created
// from it. It runs on when the recording screen unmounts; `isCurrent` tells it whether the run
// that asked still counts, and a run that no longer does ends silently after removing what it
// made (the upload, or the job it has just created). The own job is stored before the creation
// is sent, so a page that goes away before its reply still finds the job as its own.
import { ApiClientError } from "../lib/apiClient";
import { deleteUploadedAudio, uploadAudio, type UploadedAudio } from "./audioUpload";
import type { GenerationJob } from "./generationJob";
import { createAudioJobRequest, generationJobsApi } from "./generationJobsApi";
import { ownJobStore, type OwnJob } from "./ownJobStore";

export type StartOutcome =
  /** A new job of this page, stored as its own. */
  | { kind: "created"; job: GenerationJob; own: OwnJob }
  /** The user already had another job running; this upload was not needed. */
  | { kind: "existing"; job: GenerationJob }
  /** `own` is set when the creation's reply was lost: the job may exist and stays looked for. */
  | { kind: "failed"; failure: unknown; own?: OwnJob }
  /** The run was cancelled or started over meanwhile. */
  | { kind: "dropped" };

export interface StartRequest {
  userId: string;
  blob: Blob;
  meetingName: string;
  /** The recording the blob is, deleted once the job's minute is saved. */
  recordingId: string | null;
  signal: AbortSignal;
  isCurrent: () => boolean;
}

const dropped: StartOutcome = { kind: "dropped" };

export async function startGeneration(request: StartRequest): Promise<StartOutcome> {
  const { userId, blob, meetingName, isCurrent } = request;
  let upload: UploadedAudio | null = null;
  let own: OwnJob | null = null;
  try {
    upload = await uploadAudio(blob, request.signal);
    if (!isCurrent()) {
      await deleteUploadedAudio(upload.audioPath);
      return dropped;
    }
    own = { jobId: null, audioPath: upload.audioPath, recordingId: request.recordingId, lookFirst: false };
    ownJobStore.write(userId, own);
    const reply = await generationJobsApi.createAudio(createAudioJobRequest(upload, meetingName, blob));
    if (!reply.existing) {
      // From here the job owns the object.
      own = ownJobStore.update(userId, own, { jobId: reply.job.id });
      upload = null;
      if (!isCurrent()) {
        ownJobStore.forget(userId, own);
        await generationJobsApi.cancel(reply.job.id).catch(() => {});
        return dropped;
      }
      return { kind: "created", job: reply.job, own };
    }
    // The running job works on an earlier upload: this one is not needed.
    ownJobStore.forget(userId, own);
    own = null;
    const unused = upload.audioPath;
    upload = null;
    await deleteUploadedAudio(unused);
    return isCurrent() ? { kind: "existing", job: reply.job } : dropped;
  } catch (failure) {
    if (own && upload && !(failure instanceof ApiClientError)) {
      // No answer came: the server may have made the job. Its upload and the stored record stay
      // until a look-up tells.
      return isCurrent() ? { kind: "failed", failure, own } : dropped;
    }
    if (own) ownJobStore.forget(userId, own);
    if (upload) await deleteUploadedAudio(upload.audioPath);
    return isCurrent() ? { kind: "failed", failure } : dropped;
  }
}
