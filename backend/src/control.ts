// Test control routes on the maker's web port. They exist only when the server runs with its
// test flag (TRELVIK_BACKEND_TEST=1), and the server listens on loopback only.
import { readJson } from "./http/body.ts";
import { sendJson } from "./http/reply.ts";
import { route, type Route } from "./http/router.ts";
import type { RequestLog } from "./http/requestLog.ts";
import type { Outbox } from "./outbox.ts";
import { ApiError } from "./api.ts";
import { scenarioSchema, type Scenario } from "./scenario.ts";

export function controlRoutes(scenario: Scenario, log: RequestLog, outbox: Outbox): Route[] {
  return [
    route("POST", /^\/__control\/scenario$/, async (ctx) => {
      const checked = scenarioSchema.safeParse(await readJson(ctx.req, 1024 * 1024));
      if (!checked.success) throw new ApiError(400, `scenario not understood: ${checked.error.issues.map((i) => `${i.path.join(".")} ${i.message}`).join("; ")}`);
      scenario.apply(checked.data);
      sendJson(ctx.res, 200, scenario.describe());
    }),
    route("GET", /^\/__control\/scenario$/, (ctx) => sendJson(ctx.res, 200, scenario.describe())),
    route("GET", /^\/__control\/requests$/, (ctx) => sendJson(ctx.res, 200, log.all())),
    route("POST", /^\/__control\/reset-requests$/, (ctx) => {
      log.clear();
      sendJson(ctx.res, 200, { cleared: true });
    }),
    route("GET", /^\/__control\/outbox$/, (ctx) => sendJson(ctx.res, 200, outbox.all())),
  ];
}
