// The shell's updater, process and application plug-ins as the page uses them.
import { invoke, listen } from "../lib/shell";

/** Received bytes so far, and the download's size when the server announced it. */
export type InstallProgress = (received: number, total: number | null) => void;

/** A newer version than the running one, ready to be installed. */
export interface UpdateInfo {
  version: string;
  /** The release notes without surrounding white space; null when there are none. */
  notes: string | null;
  install: (onProgress: InstallProgress) => Promise<void>;
}

interface CheckReply {
  version: string;
  notes?: string | null;
}

type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

let nextChannel = 0;

/** The plug-in's error (sent as text) as an Error, so callers can show its message. */
function asError(reason: unknown): unknown {
  return typeof reason === "string" && reason.trim() !== "" ? new Error(reason) : reason;
}

async function downloadAndInstall(onProgress: InstallProgress): Promise<void> {
  // The plug-in reports the download on an event of the page's choosing.
  const channel = `updater-download-${Date.now()}-${nextChannel++}`;
  let received = 0;
  let total: number | null = null;
  const unlisten = await listen<DownloadEvent>(channel, (message) => {
    if (message.event === "Started") {
      total = message.data.contentLength ?? null;
      onProgress(0, total);
    } else if (message.event === "Progress") {
      received += message.data.chunkLength;
      onProgress(received, total);
    }
  });
  try {
    await invoke<null>("plugin:updater|download_and_install", { channel });
  } catch (reason) {
    throw asError(reason);
  } finally {
    unlisten();
  }
}

/** The newer version the update endpoint announces, or null: none, or the check failed. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  try {
    const reply = await invoke<CheckReply | null>("plugin:updater|check", {});
    if (!reply) return null;
    const notes = typeof reply.notes === "string" ? reply.notes.trim() : "";
    return { version: reply.version, notes: notes === "" ? null : notes, install: downloadAndInstall };
  } catch {
    return null;
  }
}

/** Starts the program again (after an update, the new one). */
export function relaunchApp(): Promise<void> {
  return invoke<void>("plugin:process|restart", {}).catch((reason) => {
    throw asError(reason);
  });
}

/** The running program's version, or null when the shell does not answer. */
export async function appVersionOrNull(): Promise<string | null> {
  try {
    return await invoke<string>("plugin:app|version", {});
  } catch {
    return null;
  }
}
