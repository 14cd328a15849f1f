// Starts the local backend: opens the data folder, starts both services and prints "ready"
// once both ports answer. Ends cleanly on SIGTERM and SIGINT.
import path from "node:path";
import { apiService } from "./api.ts";
import { authService } from "./auth.ts";
import { controlRoutes } from "./control.ts";
import { HeldReplies } from "./http/heldReplies.ts";
import { RequestLog } from "./http/requestLog.ts";
import { Identity } from "./identity.ts";
import { Jobs } from "./jobs.ts";
import { ObjectStore } from "./objectStore.ts";
import { Outbox } from "./outbox.ts";
import { pageRoutes } from "./pages.ts";
import { Redirects } from "./redirects.ts";
import { Scenario } from "./scenario.ts";
import { createServer } from "./server.ts";
import { readSettings, SettingsError } from "./settings.ts";
import { storageService } from "./storage.ts";
import { openDataFolder } from "./store/dataFolder.ts";
import { DataFileError } from "./store/jsonFile.ts";
import { Tokens } from "./tokens.ts";

function fatal(message: string): never {
  console.error(`local backend: ${message}`);
  process.exit(1);
}

async function main(): Promise<void> {
  const settings = readSettings();
  const data = openDataFolder(settings.dataDir, settings.jwtSecret);
  const tokens = new Tokens(data.secret, `${settings.authPublicUrl}/auth/v1`, `${settings.authPublicUrl}/storage/v1`, settings.accessTokenTtlS);
  const identity = new Identity(data, tokens);
  const outbox = new Outbox(data, settings.mailsPerHour);
  const scenario = new Scenario({ minuteDedupe: settings.minuteDedupe });
  const log = new RequestLog();
  const heldReplies = new HeldReplies();
  const objects = new ObjectStore(path.join(data.objectsDir));
  const jobs = new Jobs(data, settings.stepMs);
  const common = { corsOrigins: settings.corsOrigins, testMode: settings.testMode, log, scenario, heldReplies };

  const auth = createServer({
    ...common,
    name: "auth",
    services: [
      storageService({ identity, objects, anonKey: settings.anonKey }),
      authService({ data, identity, outbox, redirects: new Redirects(settings.webPublicUrl), anonKey: settings.anonKey, publicUrl: settings.authPublicUrl }),
    ],
  });
  const web = createServer({
    ...common,
    name: "web",
    services: [
      apiService({
        data,
        identity,
        jobs,
        scenario,
        storageOrigins: [settings.authPublicUrl, `http://127.0.0.1:${settings.authPort}`],
        storageFetchOrigin: `http://127.0.0.1:${settings.authPort}`,
        extraRoutes: [...pageRoutes, ...(settings.testMode ? controlRoutes(scenario, log, outbox, heldReplies) : [])],
      }),
    ],
  });

  for (const [server, port] of [
    [auth, settings.authPort],
    [web, settings.webPort],
  ] as const) {
    try {
      await server.listen(port, settings.host);
    } catch (error) {
      const code = (error as NodeJS.ErrnoException).code;
      fatal(code === "EADDRINUSE" ? `port ${port} is already in use (another local backend?)` : `cannot listen on port ${port}: ${(error as Error).message}`);
    }
  }

  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    Promise.all([auth.close(), web.close()]).then(() => process.exit(0));
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  console.log(`data folder: ${settings.dataDir}${settings.testMode ? " (test mode: control routes on)" : ""}`);
  console.log("ready");
}

main().catch((error: unknown) => {
  if (error instanceof SettingsError || error instanceof DataFileError) fatal(error.message);
  fatal((error as Error).stack ?? String(error));
});
