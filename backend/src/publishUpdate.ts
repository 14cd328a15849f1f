// Publishes a program as an update: signs it with a minisign secret key (the minisign tool does
// the signing) and writes the artifact and the manifest `desktop/latest.json` into the public
// bucket `app-releases` of the data folder, in the form the program's updater reads.
//   publish-update PROGRAM VERSION SECRET_KEY [NOTES]
// The development program trusts only its build folder's key, build/updater/development.key.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { ObjectStore } from "./objectStore.ts";
import { readSettings, SettingsError } from "./settings.ts";
import { openDataFolder } from "./store/dataFolder.ts";
import { DataFileError } from "./store/jsonFile.ts";

export const updatePlatform = "linux-x86_64";
const semanticVersion = /^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/;

function usage(message: string): never {
  console.error(`publish-update: ${message}\nusage: backend/publish-update PROGRAM VERSION SECRET_KEY [NOTES]\n` +
    "(the development build's key is build/updater/development.key)");
  process.exit(2);
}

/** The minisign signature file's text for the program, made by the minisign tool. */
function sign(program: string, secretKey: string, version: string): string {
  const dir = mkdtempSync(path.join(tmpdir(), "trelvik-publish-"));
  try {
    const signature = path.join(dir, "artifact.minisig");
    execFileSync("minisign", ["-S", "-s", secretKey, "-m", program, "-x", signature, "-t", `trelvik-desktop ${version}`], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    return readFileSync(signature, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function main(): void {
  const [program, version, secretKey, notes] = process.argv.slice(2);
  if (!program || !version || !secretKey) usage("three arguments are needed");
  if (!semanticVersion.test(version)) usage(`"${version}" is not a semantic version (like 0.1.6)`);
  let bytes: Buffer;
  try {
    bytes = readFileSync(program);
  } catch (error) {
    usage(`cannot read ${program}: ${(error as Error).message}`);
  }
  let signature: string;
  try {
    signature = sign(program, secretKey, version);
  } catch (error) {
    const stderr = (error as { stderr?: Buffer }).stderr?.toString().trim();
    usage(`minisign could not sign with ${secretKey}: ${stderr || (error as Error).message}`);
  }
  const settings = readSettings();
  const data = openDataFolder(settings.dataDir, settings.jwtSecret);
  const objects = new ObjectStore(data.objectsDir);
  const artifact = `desktop/trelvik-desktop-${version}`;
  objects.replace("app-releases", artifact, bytes, "application/octet-stream");
  const manifest = {
    version,
    notes: notes ?? `Trelvik ${version}`,
    pub_date: new Date().toISOString(),
    platforms: {
      [updatePlatform]: {
        url: `${settings.authPublicUrl}/storage/v1/object/public/app-releases/${artifact}`,
        signature: Buffer.from(signature).toString("base64"),
      },
    },
  };
  objects.replace("app-releases", "desktop/latest.json", Buffer.from(JSON.stringify(manifest, null, 2) + "\n"), "application/json");
  console.log(`published ${version} (${bytes.length} bytes) to ${settings.dataDir}`);
}

try {
  main();
} catch (error) {
  if (error instanceof SettingsError || error instanceof DataFileError) {
    console.error(`publish-update: ${error.message}`);
    process.exit(1);
  }
  throw error;
}
