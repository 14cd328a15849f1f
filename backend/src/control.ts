// Test control routes on the maker's web port. They exist only when the server runs with its
// test flag (TRELVIK_BACKEND_TEST=1), and the server listens on loopback only.
import { z } from "zod";
import { readJson } from "./http/body.ts";
import { sendJson } from "./http/reply.ts";
import { route, type RequestContext, type Route } from "./http/router.ts";
import type { HeldReplies } from "./http/heldReplies.ts";
import type { RequestLog } from "./http/requestLog.ts";
import type { Outbox } from "./outbox.ts";
import { ApiError } from "./api.ts";
import { scenarioSchema, type Scenario } from "./scenario.ts";

/** The request's JSON checked against `schema`; refused with what did not fit. */
async function checkedBody<S extends z.ZodType>(ctx: RequestContext, schema: S, what: string): Promise<z.infer<S>> {
  const checked = schema.safeParse(await readJson(ctx.req, 1024 * 1024));
  if (!checked.success) throw new ApiError(400, `${what} not understood: ${checked.error.issues.map((i) => `${i.path.join(".")} ${i.message}`).join("; ")}`);
  return checked.data;
}

const releaseSchema = z.object({ path: z.string().startsWith("/").optional(), drop: z.boolean().optional() }).strict();

/** The held replies: listed, and answered or reset on request. */
function heldReplyRoutes(held: HeldReplies): Route[] {
  return [
    route("GET", /^\/__control\/held-replies$/, (ctx) => sendJson(ctx.res, 200, held.list())),
    route("POST", /^\/__control\/release-replies$/, async (ctx) => {
      sendJson(ctx.res, 200, { released: held.release(await checkedBody(ctx, releaseSchema, "release")) });
    }),
  ];
}

export function controlRoutes(scenario: Scenario, log: RequestLog, outbox: Outbox, held: HeldReplies): Route[] {
  return [
    route("POST", /^\/__control\/scenario$/, async (ctx) => {
      scenario.apply(await checkedBody(ctx, scenarioSchema, "scenario"));
      sendJson(ctx.res, 200, scenario.describe());
    }),
    route("GET", /^\/__control\/scenario$/, (ctx) => sendJson(ctx.res, 200, scenario.describe())),
    route("GET", /^\/__control\/requests$/, (ctx) => sendJson(ctx.res, 200, log.all())),
    route("POST", /^\/__control\/reset-requests$/, (ctx) => {
      log.clear();
      sendJson(ctx.res, 200, { cleared: true });
    }),
    route("GET", /^\/__control\/outbox$/, (ctx) => sendJson(ctx.res, 200, outbox.all())),
    ...heldReplyRoutes(held),
  ];
}
