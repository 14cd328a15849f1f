// The signed-in user's account at the maker's web API.
import { apiJson } from "./apiClient";

export type Plan = "free" | "lite" | "pro" | "enterprise";

/** GET /api/me as the page uses it. `plan` is passed on as received. */
export interface UserProfile {
  plan?: string | null;
}

const knownPlans: readonly string[] = ["free", "lite", "pro", "enterprise"];

/** The plan to show: an unknown value, or none, counts as "free". */
export function shownPlan(plan: string | null | undefined): Plan {
  return plan != null && knownPlans.includes(plan) ? (plan as Plan) : "free";
}

export const accountApi = {
  getMe: (): Promise<UserProfile> => apiJson<UserProfile>("/api/me"),
};
