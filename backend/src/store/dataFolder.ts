// The data folder: a marker saying this server made it, the JSON data files, the token-signing
// secret and the stored objects. An empty or absent folder is set up and seeded; a folder this
// server made but that lacks a file, or holds a damaged one, is refused with a message naming it.
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { randomBytes, randomUUID } from "node:crypto";
import path from "node:path";
import { DataFileError, JsonFile } from "./jsonFile.ts";
import { writeFileAtomic } from "./atomicWrite.ts";
import {
  authDataSchema,
  jobsDataSchema,
  markerSchema,
  minutesDataSchema,
  outboxDataSchema,
  type AuthData,
  type JobsData,
  type MinutesData,
  type OutboxData,
  type User,
} from "./records.ts";
import { hashPassword } from "../passwords.ts";

export interface DataFolder {
  dir: string;
  objectsDir: string;
  secret: Uint8Array;
  auth: JsonFile<AuthData>;
  jobs: JsonFile<JobsData>;
  minutes: JsonFile<MinutesData>;
  outbox: JsonFile<OutboxData>;
}

export const demoPassword = "trelvik-demo";
/** The accounts a new data folder starts with: the demo account and one per other plan. */
export const seededAccounts = [
  { email: "demo@trelvik.local", plan: "pro", fullName: "Cuenta de demostración" },
  { email: "free@trelvik.local", plan: "free", fullName: "Cuenta Básica" },
  { email: "lite@trelvik.local", plan: "lite", fullName: "Cuenta Lite" },
  { email: "enterprise@trelvik.local", plan: "enterprise", fullName: "Cuenta Enterprise" },
];

const files = {
  marker: "backend.json",
  secret: "jwt-secret",
  auth: "auth.json",
  jobs: "jobs.json",
  minutes: "minutes.json",
  outbox: "outbox.json",
  objects: "objects",
};

function seededUser(account: (typeof seededAccounts)[number], now: string): User {
  return {
    id: randomUUID(),
    email: account.email,
    passwordHash: hashPassword(demoPassword),
    fullName: account.fullName,
    plan: account.plan,
    confirmedAt: now,
    confirmationSentAt: null,
    recoverySentAt: null,
    lastSignInAt: null,
    providers: ["email"],
    createdAt: now,
    updatedAt: now,
  };
}

function initialise(dir: string): void {
  mkdirSync(path.join(dir, files.objects), { recursive: true, mode: 0o700 });
  const now = new Date().toISOString();
  writeFileAtomic(path.join(dir, files.secret), randomBytes(32).toString("base64") + "\n", 0o600);
  JsonFile.create<AuthData>(path.join(dir, files.auth), {
    users: seededAccounts.map((a) => seededUser(a, now)),
    sessions: [],
    refreshTokens: [],
    flowStates: [],
    mailTokens: [],
    consents: [],
  });
  JsonFile.create<JobsData>(path.join(dir, files.jobs), { jobs: [] });
  JsonFile.create<MinutesData>(path.join(dir, files.minutes), { minutes: [] });
  JsonFile.create<OutboxData>(path.join(dir, files.outbox), { mails: [] });
  // The marker comes last: it says the folder is complete.
  JsonFile.create(path.join(dir, files.marker), { format: 1, createdAt: now });
}

function readSecret(file: string): Uint8Array {
  let text: string;
  try {
    text = readFileSync(file, "utf8").trim();
  } catch (error) {
    const code = (error as NodeJS.ErrnoException).code;
    throw new DataFileError(file, code === "ENOENT" ? "is missing" : `cannot be read (${code})`);
  }
  const secret = Buffer.from(text, "base64");
  if (secret.length < 32) throw new DataFileError(file, "does not hold a signing secret of at least 32 bytes");
  return secret;
}

/** Only a folder without data is set up: anything else might be data this server would lose. */
function isEmpty(dir: string): boolean {
  return readdirSync(dir).every((name) => name.startsWith("."));
}

export function openDataFolder(dir: string, secretSetting: string | null): DataFolder {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const marker = path.join(dir, files.marker);
  if (!existsSync(marker)) {
    if (!isEmpty(dir))
      throw new DataFileError(marker, "is missing but the folder is not empty (is TRELVIK_BACKEND_DATA the right folder?)");
    initialise(dir);
  }
  JsonFile.load(marker, markerSchema);
  const objectsDir = path.join(dir, files.objects);
  if (!existsSync(objectsDir)) throw new DataFileError(objectsDir, "is missing");
  return {
    dir,
    objectsDir,
    secret: secretSetting ? new TextEncoder().encode(secretSetting) : readSecret(path.join(dir, files.secret)),
    auth: JsonFile.load(path.join(dir, files.auth), authDataSchema),
    jobs: JsonFile.load(path.join(dir, files.jobs), jobsDataSchema),
    minutes: JsonFile.load(path.join(dir, files.minutes), minutesDataSchema),
    outbox: JsonFile.load(path.join(dir, files.outbox), outboxDataSchema),
  };
}
