// The last step of an own generation: the job's Markdown becomes a minute in the user's account,
// once. A save that may repeat an earlier one (its reply was lost, the page went away meanwhile)
// first looks for the job's minute among the user's minutes and completes with it. Once the
// minute exists, the recording it was made from is deleted and the own job forgotten, whoever
// reports the outcome.
import { discardRecording } from "../recording/recorderCommands";
import type { GenerationJob } from "./generationJob";
import { minutesApi, type CreateMinuteRequest } from "./minutesApi";
import { ownJobStore, type OwnJob } from "./ownJobStore";
import { titleFromMarkdown } from "./titleFromMarkdown";

export type SaveOutcome =
  | { saved: true; minuteId: string; recordingId: string | null }
  | { saved: false; failure: unknown };

const listUnreadableText = "No pudimos comprobar si el acta ya estaba guardada.";

/** Jobs whose minute was asked for during this page's life, even where storage fails. */
const sentSaves = new Set<string>();

/** Forgets the saves sent, as a fresh page load does (tests start from here). */
export const forgetSentSaves = () => sentSaves.clear();

/** The job's content as saved: its Markdown trimmed, empty when it brought none. */
export const minuteContent = (job: GenerationJob) => job.resultMarkdown?.trim() ?? "";

/** The id of the user's minute made from the job, or null when the list has none. */
export async function findMinuteOf(jobId: string): Promise<string | null> {
  const minutes = await minutesApi.list();
  if (!Array.isArray(minutes)) throw new Error(listUnreadableText);
  return minutes.find((minute) => minute.generationJobId === jobId)?.id ?? null;
}

export interface SaveRequest {
  userId: string;
  job: GenerationJob;
  userTitle: string;
  own: OwnJob;
}

export async function saveMinute({ userId, job, userTitle, own }: SaveRequest): Promise<SaveOutcome> {
  const content = minuteContent(job);
  const request: CreateMinuteRequest = {
    groupId: null,
    title: titleFromMarkdown(content, userTitle),
    content,
    ...(job.modelUsed ? { modelUsed: job.modelUsed } : {}),
    generationJobId: job.id,
  };
  try {
    let minuteId = own.lookFirst || sentSaves.has(job.id) ? await findMinuteOf(job.id) : null;
    if (minuteId === null) {
      // From here on the minute may exist even when its reply never arrives.
      sentSaves.add(job.id);
      own = ownJobStore.update(userId, own, { lookFirst: true });
      minuteId = (await minutesApi.create(request)).id;
    }
    if (own.recordingId) await discardRecording(own.recordingId).catch(() => {});
    ownJobStore.forget(userId, own);
    return { saved: true, minuteId, recordingId: own.recordingId };
  } catch (failure) {
    return { saved: false, failure };
  }
}
