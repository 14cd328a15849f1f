// The web API's minutes: the generation creates them, the minutes library lists them.
import { apiJson, jsonBody } from "../lib/apiClient";

/** One saved minute as the list sends it. */
export interface Minute {
  id: string;
  title?: string | null;
  modelUsed?: string | null;
  source?: string | null;
  createdAt: string;
  /** The generation job the minute was made from. */
  generationJobId?: string | null;
}

export interface CreateMinuteRequest {
  groupId: null;
  title: string;
  content: string;
  modelUsed?: string;
  generationJobId: string;
}

export const minutesApi = {
  create(request: CreateMinuteRequest): Promise<Minute> {
    return apiJson<Minute>("/api/actas", jsonBody("POST", request));
  },
  list(): Promise<Minute[]> {
    return apiJson<Minute[]>("/api/actas?limit=50");
  },
};
