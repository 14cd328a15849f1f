// Test scenarios, set through the control route: how the next jobs run, requests that fail or
// hang, replies held back or lost after the request was handled, plans that differ from the
// stored ones, a job creation that answers `existing`, and whether a second minute of one job is
// refused as a repeat.
import { z } from "zod";
import { jobStepSchema } from "./store/records.ts";

export const jobScriptSchema = z.object({
  steps: z.array(jobStepSchema).max(1000).optional(),
  end: z
    .object({
      status: z.string(),
      resultMarkdown: z.string().nullable().optional(),
      errorMessage: z.string().nullable().optional(),
      modelUsed: z.string().nullable().optional(),
      /** A failed job that keeps the transcript as its result. */
      partial: z.boolean().optional(),
    })
    .optional(),
  kind: z.string().optional(),
  outputMode: z.string().optional(),
  /** This job's step length instead of the server's. */
  stepMs: z.number().int().min(1).max(3_600_000).optional(),
});
export type JobScript = z.infer<typeof jobScriptSchema>;

const faultSchema = z
  .object({
    method: z.string().optional(),
    path: z.string().startsWith("/"),
    count: z.number().int().min(1).max(10000).default(1),
    status: z.number().int().min(200).max(599).optional(),
    body: z.unknown().optional(),
    contentType: z.string().optional(),
    hang: z.boolean().optional(),
  })
  .refine((f) => f.hang === true || f.status !== undefined, { message: "a fault needs a status or hang: true" });
export type Fault = z.infer<typeof faultSchema>;

/**
 * The reply to a request that was handled: "drop" resets the connection instead of answering,
 * "hold" keeps the answer until a control request releases it, or for `holdMs`.
 */
const replyFaultSchema = z
  .object({
    method: z.string().optional(),
    path: z.string().startsWith("/"),
    count: z.number().int().min(1).max(10000).default(1),
    reply: z.enum(["hold", "drop"]),
    holdMs: z.number().int().min(1).max(3_600_000).optional(),
  })
  .strict();
export type ReplyFault = z.infer<typeof replyFaultSchema>;

export const scenarioSchema = z
  .object({
    clear: z.boolean().optional(),
    nextJob: jobScriptSchema.optional(),
    faults: z.array(faultSchema).max(100).optional(),
    plan: z.object({ email: z.string(), plan: z.string().nullable() }).optional(),
    existingNext: z.boolean().optional(),
    replyFaults: z.array(replyFaultSchema).max(100).optional(),
    minuteDedupe: z.boolean().optional(),
  })
  .strict();

function patternMatches(pattern: string, path: string): boolean {
  const parts = pattern.split("*").map((p) => p.replace(/[.+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(`^${parts.join("[^/]*")}$`).test(path);
}

/** The first entry of `list` that takes this request, counted down and gone once used up. */
function takeMatching<T extends { method?: string | undefined; path: string; count: number }>(list: T[], method: string, path: string): T | undefined {
  const found = list.find((f) => (!f.method || f.method.toUpperCase() === method) && patternMatches(f.path, path));
  if (!found) return undefined;
  found.count -= 1;
  if (found.count <= 0) list.splice(list.indexOf(found), 1);
  return found;
}

export class Scenario {
  private jobScripts: JobScript[] = [];
  private faults: Fault[] = [];
  private plans = new Map<string, string | null>();
  private existingNext = false;
  private replyFaults: ReplyFault[] = [];
  private minuteDedupe: boolean;

  /** `minuteDedupe`: the server's setting, which `clear` returns to. */
  constructor(private readonly settings: { minuteDedupe: boolean }) {
    this.minuteDedupe = settings.minuteDedupe;
  }

  apply(input: z.infer<typeof scenarioSchema>): void {
    if (input.clear) {
      this.jobScripts = [];
      this.faults = [];
      this.plans.clear();
      this.existingNext = false;
      this.replyFaults = [];
      this.minuteDedupe = this.settings.minuteDedupe;
    }
    if (input.nextJob) this.jobScripts.push(input.nextJob);
    if (input.faults) this.faults.push(...input.faults);
    if (input.plan) this.plans.set(input.plan.email.toLowerCase(), input.plan.plan);
    if (input.existingNext !== undefined) this.existingNext = input.existingNext;
    if (input.replyFaults) this.replyFaults.push(...input.replyFaults);
    if (input.minuteDedupe !== undefined) this.minuteDedupe = input.minuteDedupe;
  }

  describe() {
    return {
      nextJobs: this.jobScripts,
      faults: this.faults,
      plans: Object.fromEntries(this.plans),
      existingNext: this.existingNext,
      replyFaults: this.replyFaults,
      minuteDedupe: this.minuteDedupe,
    };
  }

  takeJobScript(): JobScript | undefined {
    return this.jobScripts.shift();
  }

  takeExistingNext(): boolean {
    const value = this.existingNext;
    this.existingNext = false;
    return value;
  }

  /** The plan a scenario sets for the address: a text, null for "none", undefined when not set. */
  planFor(email: string): string | null | undefined {
    return this.plans.has(email) ? this.plans.get(email) : undefined;
  }

  /** The fault that takes this request, counted down; undefined when the request goes through. */
  takeFault(method: string, path: string): Fault | undefined {
    return takeMatching(this.faults, method, path);
  }

  /** What becomes of the reply once this request is handled; undefined when it is sent. */
  takeReplyFault(method: string, path: string): ReplyFault | undefined {
    return takeMatching(this.replyFaults, method, path);
  }

  /** Whether a second minute of a job is answered with the first (tests turn it off to see
   * every creation a client makes). */
  dedupesMinutes(): boolean {
    return this.minuteDedupe;
  }
}
