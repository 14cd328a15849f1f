// The server's settings, all from the environment, with the development profile's values as
// defaults so that `backend/start` alone serves a program built with that profile.
import { readFileSync } from "node:fs";
import { homedir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export interface Settings {
  dataDir: string;
  authPort: number;
  webPort: number;
  host: string;
  stepMs: number;
  testMode: boolean;
  accessTokenTtlS: number;
  anonKey: string;
  /** Origins granted CORS: the program's own scheme and the front end's development servers. */
  corsOrigins: string[];
  /** Sign-up and recovery mails one address may be sent in an hour. */
  mailsPerHour: number;
  /** Where links in mails and redirects point: the public URLs of the two services. */
  authPublicUrl: string;
  webPublicUrl: string;
  /** Signing secret for tokens; when unset, one is made per data folder and kept there. */
  jwtSecret: string | null;
  /** A second minute of one job is answered with the first (tests turn it off to count every
   *  creation a client sends). */
  minuteDedupe: boolean;
}

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const developmentProfilePath = path.join(repoRoot, "config", "profiles", "development.json");

export class SettingsError extends Error {}

function port(env: NodeJS.ProcessEnv, key: string, fallback: number): number {
  const text = env[key];
  if (text === undefined || text === "") return fallback;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1 || value > 65535)
    throw new SettingsError(`${key} must be a port number from 1 to 65535, not "${text}"`);
  return value;
}

function positiveNumber(env: NodeJS.ProcessEnv, key: string, fallback: number): number {
  const text = env[key];
  if (text === undefined || text === "") return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) throw new SettingsError(`${key} must be a positive number, not "${text}"`);
  return value;
}

function flag(env: NodeJS.ProcessEnv, key: string, fallback: boolean): boolean {
  const text = env[key];
  if (text === undefined || text === "") return fallback;
  if (text !== "0" && text !== "1") throw new SettingsError(`${key} must be 0 or 1, not "${text}"`);
  return text === "1";
}

/** The anonymous key the page sends as `apikey`: the development profile's, unless set. */
function anonKey(env: NodeJS.ProcessEnv): string {
  if (env.TRELVIK_BACKEND_ANON_KEY) return env.TRELVIK_BACKEND_ANON_KEY;
  let profile: unknown;
  try {
    profile = JSON.parse(readFileSync(developmentProfilePath, "utf8"));
  } catch (error) {
    throw new SettingsError(`cannot read the anonymous key from ${developmentProfilePath}: ${(error as Error).message}`);
  }
  const key = (profile as { supabaseAnonKey?: unknown }).supabaseAnonKey;
  if (typeof key !== "string" || key === "")
    throw new SettingsError(`${developmentProfilePath} has no supabaseAnonKey`);
  return key;
}

/** Beside the development program's own data (its identifier's folder), never in the installed
 *  program's. */
export function defaultDataDir(env: NodeJS.ProcessEnv): string {
  const base = env.XDG_DATA_HOME || path.join(env.HOME || homedir(), ".local", "share");
  return path.join(base, "com.trelvik.desktop.dev", "local-backend");
}

export const pageOrigins = ["trelvik://localhost", "http://localhost:5173", "http://127.0.0.1:5173"];

export function readSettings(env: NodeJS.ProcessEnv = process.env): Settings {
  const authPort = port(env, "TRELVIK_BACKEND_AUTH_PORT", 54321);
  const webPort = port(env, "TRELVIK_BACKEND_WEB_PORT", 3000);
  if (authPort === webPort) throw new SettingsError("the two services need two different ports");
  const extraOrigins = (env.TRELVIK_BACKEND_CORS_ORIGINS ?? "")
    .split(",")
    .map((o) => o.trim())
    .filter((o) => o !== "");
  return {
    dataDir: path.resolve(env.TRELVIK_BACKEND_DATA || defaultDataDir(env)),
    authPort,
    webPort,
    host: "127.0.0.1",
    stepMs: positiveNumber(env, "TRELVIK_BACKEND_STEP_MS", 3000),
    testMode: env.TRELVIK_BACKEND_TEST === "1",
    accessTokenTtlS: Math.round(positiveNumber(env, "TRELVIK_BACKEND_TOKEN_TTL_S", 3600)),
    anonKey: anonKey(env),
    corsOrigins: [...pageOrigins, ...extraOrigins],
    mailsPerHour: Math.round(positiveNumber(env, "TRELVIK_BACKEND_MAILS_PER_HOUR", 5)),
    authPublicUrl: `http://localhost:${authPort}`,
    webPublicUrl: `http://localhost:${webPort}`,
    jwtSecret: env.TRELVIK_BACKEND_JWT_SECRET || null,
    minuteDedupe: flag(env, "TRELVIK_BACKEND_MINUTE_DEDUPE", true),
  };
}
