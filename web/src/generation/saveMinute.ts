// The last step of an own generation: the job's Markdown becomes a minute in the user's account.
import type { GenerationJob } from "./generationJob";
import { minutesApi, type CreateMinuteRequest } from "./minutesApi";
import { ownJobStore } from "./ownJobStore";
import { titleFromMarkdown } from "./titleFromMarkdown";

export type SaveOutcome = { saved: true; minuteId: string } | { saved: false; failure: unknown };

/** The job's content as saved: its Markdown trimmed, empty when it brought none. */
export const minuteContent = (job: GenerationJob) => job.resultMarkdown?.trim() ?? "";

export async function saveMinute(job: GenerationJob, userTitle: string): Promise<SaveOutcome> {
  const content = minuteContent(job);
  const request: CreateMinuteRequest = {
    groupId: null,
    title: titleFromMarkdown(content, userTitle),
    content,
    ...(job.modelUsed ? { modelUsed: job.modelUsed } : {}),
    generationJobId: job.id,
  };
  try {
    const minute = await minutesApi.create(request);
    // Whoever reports the result, the job is done with: no later mount saves it again.
    ownJobStore.forget(job.id);
    return { saved: true, minuteId: minute.id };
  } catch (failure) {
    return { saved: false, failure };
  }
}
