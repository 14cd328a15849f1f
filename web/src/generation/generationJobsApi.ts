// The web API's generation jobs: created from an uploaded recording, then followed by id.
import { apiJson, apiRequest, jsonBody } from "../lib/apiClient";
import type { GenerationJob } from "./generationJob";
import { audioExtension, audioMimeType, type UploadedAudio } from "./audioUpload";

export interface CreateAudioJobRequest {
  groupId: null;
  audioUrl: string;
  storageType: "supabase";
  audioPath: string;
  audioName: string;
  audioType: string;
}

export interface CreateAudioJobReply {
  job: GenerationJob;
  /** The user already had a job running; `job` is that one. */
  existing: boolean;
}

const unnamedRecording = "Grabación de escritorio";

/** The job request for an upload: the name gets the file's extension unless it has it. */
export function createAudioJobRequest(
  upload: UploadedAudio,
  meetingName: string,
  blob: Blob,
): CreateAudioJobRequest {
  const audioType = audioMimeType(blob);
  const suffix = `.${audioExtension(audioType)}`;
  const name = meetingName.trim() || unnamedRecording;
  return {
    groupId: null,
    audioUrl: upload.audioUrl,
    storageType: upload.storageType,
    audioPath: upload.audioPath,
    audioName: name.endsWith(suffix) ? name : name + suffix,
    audioType,
  };
}

const jobPath = (id: string) => `/api/generation-jobs/${encodeURIComponent(id)}`;

export const generationJobsApi = {
  getActive(): Promise<{ job: GenerationJob | null }> {
    return apiJson<{ job: GenerationJob | null }>("/api/generation-jobs/active");
  },
  createAudio(request: CreateAudioJobRequest): Promise<CreateAudioJobReply> {
    return apiJson<CreateAudioJobReply>("/api/generation-jobs/audio", jsonBody("POST", request));
  },
  get(id: string): Promise<GenerationJob> {
    return apiJson<GenerationJob>(jobPath(id));
  },
  async cancel(id: string): Promise<void> {
    await apiRequest(`${jobPath(id)}/cancel`, { method: "POST" });
  },
};
