// Steps the recording-screen browser tests share: a stand-in native recorder behind the shell's
// commands, a real MP3 for its recordings, sign-in, and looks at the local backend's API.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bytes, ShellRejection } from "./harness.mjs";
import { demo, signIn } from "./authSteps.mjs";

let cachedMp3;

/** A real recording: 3 s of a tone, mono 48 kHz, 64 kbit/s CBR, as the recorder writes them. */
export function meetingMp3() {
  if (cachedMp3) return cachedMp3;
  const dir = mkdtempSync(join(tmpdir(), "trelvik-mp3-"));
  try {
    const file = join(dir, "meeting.mp3");
    execFileSync("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
      "-ac", "1", "-ar", "48000", "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0", file,
    ], { timeout: 30_000 });
    cachedMp3 = readFileSync(file);
    return cachedMp3;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * The native recorder as the page sees it through the shell: one recording at a time, stored
 * recordings that the pending list, read, save and discard work on. Returns its state so a test
 * can look at (and seed) what is stored.
 */
export function nativeRecorder(shell, { backend = "pulse", mp3 = meetingMp3(), stored = [], devices, windows } = {}) {
  const gates = new Map();
  const state = {
    running: null,
    recordings: new Map(stored.map((meta) => [meta.id, { meta, bytes: meta.bytes ?? mp3 }])),
    counter: 0,
    saveAnswer: () => true,
    /** The next call of `command` waits for the returned release(), then answers as the
     *  recorder stands at that moment. */
    hold(command) {
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      gates.set(command, [...(gates.get(command) ?? []), gate]);
      return release;
    },
    /** A recording runs natively that this page did not start (an earlier mount's). */
    runElsewhere(id = "19b2c3d4e5f-ff") {
      state.running = { id, args: { includeSystemAudio: true }, startedAtMs: Date.now() };
    },
  };
  // Every command of the recorder can be held by `hold`.
  const recorderCommands = {
    handle(command, reply) {
      shell.handle(command, async (args, call) => {
        const gate = gates.get(command)?.shift();
        if (gate) await gate;
        return reply(args, call);
      });
      return recorderCommands;
    },
  };
  const pendingList = () =>
    [...state.recordings.values()]
      .map(({ meta }) => ({ id: meta.id, startedAtMs: meta.startedAtMs, seconds: meta.seconds, finished: meta.finished, systemAudio: meta.systemAudio }))
      .sort((a, b) => b.startedAtMs - a.startedAtMs);
  const stored_ = (id) => {
    const found = state.recordings.get(id);
    if (!found) throw new ShellRejection("Esa grabación ya no está en el equipo.");
    return found;
  };
  recorderCommands
    .handle("system_audio_backend", () => backend)
    .handle("is_recording", () => state.running !== null)
    .handle("input_devices", () => devices ?? [
      { id: "pulse:alsa_input.pci-0000_00_1f.3.analog-stereo", name: "Micrófono interno", isDefault: true },
      { id: "pulse:alsa_input.usb-headset", name: "Auriculares USB", isDefault: false },
    ])
    .handle("audio_windows", () => windows ?? [
      { id: "3a00007", pid: 4100, title: "Llamada semanal - Videollamada" },
      { id: "4c0000a", pid: 4200, title: "Navegador" },
    ])
    .handle("start_recording", (args) => {
      if (state.running) throw new ShellRejection("Ya hay una grabación en curso.");
      const id = `19b2c3d4e5f-${(state.counter++).toString(16)}`;
      state.running = { id, args, startedAtMs: Date.now() };
      return { id, systemAudio: args.includeSystemAudio, microphone: "Micrófono interno", warning: null };
    })
    .handle("stop_recording", () => {
      if (!state.running) throw new ShellRejection("No hay ninguna grabación en curso.");
      const { id, args, startedAtMs } = state.running;
      state.running = null;
      const meta = { id, startedAtMs, seconds: 3.02, finished: true, systemAudio: args.includeSystemAudio };
      state.recordings.set(id, { meta, bytes: mp3 });
      return { id, seconds: 3.02, bytes: mp3.length, trimmedSeconds: 0 };
    })
    .handle("cancel_recording", () => {
      if (state.running) state.running = null;
      return null;
    })
    .handle("pending_recordings", () => pendingList())
    .handle("read_recording", ({ id }) => bytes(stored_(id).bytes))
    .handle("save_recording", ({ id }) => {
      stored_(id);
      return state.saveAnswer(id);
    })
    .handle("discard_recording", ({ id }) => {
      state.recordings.delete(id);
      return null;
    })
    .handle("open_privacy_settings", () => {
      throw new ShellRejection("Solo sabemos abrir los ajustes de privacidad en macOS.");
    });
  return state;
}

/** Opens the page, signs the demo account in and waits for the recording screen. */
/** The id of the job the page stores as its own (for whoever is signed in), or null. */
export const ownJobId = (page) =>
  page.evaluate(() => {
    const key = Object.keys(localStorage).find((name) => name.startsWith("trelvik:own-generation-job:"));
    return key ? JSON.parse(localStorage.getItem(key)).jobId : null;
  });

export async function openSignedIn(page, open) {
  await open();
  await signIn(page, demo);
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
}

export const tick = (shell, seconds, { elapsed = seconds, microphone = 0.3, system = 0.2 } = {}) =>
  shell.emit("recording-tick", { seconds, elapsedSeconds: elapsed, microphoneLevel: microphone, systemLevel: system });

/** Starts a recording, lets it tick and stops it: the ready card shows. */
export async function recordMeeting(page, shell) {
  await page.getByRole("button", { name: "Iniciar grabación" }).click();
  await page.getByText("GRABANDO REUNIÓN").waitFor();
  await tick(shell, 3, { elapsed: 3 });
  await page.getByRole("button", { name: "Detener grabación" }).click();
  await page.getByText("Grabación completada").waitFor();
}

/** The signed-in session's access token, as the page's backend client stored it. */
export async function accessToken(page) {
  return page.evaluate(() => {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith("sb-") && key.endsWith("-auth-token")) return JSON.parse(localStorage.getItem(key)).access_token;
    }
    return null;
  });
}

/** The signed-in user's minutes, newest first, straight from the local backend's API. */
export async function minutesOf(page, backend) {
  const response = await fetch(`${backend.webUrl}/api/actas?limit=100`, {
    headers: { Authorization: `Bearer ${await accessToken(page)}` },
  });
  if (!response.ok) throw new Error(`GET /api/actas: ${response.status}`);
  return response.json();
}

/** The jobs the page created, in order: the bodies of POST /api/generation-jobs/audio. */
export async function jobRequests(backend) {
  return (await backend.requests()).filter((r) => r.method === "POST" && r.path === "/api/generation-jobs/audio").map((r) => r.body);
}

/** The object paths the page uploaded, in order. */
export async function uploadedPaths(backend) {
  const prefix = "/storage/v1/object/audio-uploads/";
  return (await backend.requests())
    .filter((r) => r.method === "POST" && r.path.startsWith(prefix))
    .map((r) => decodeURIComponent(r.path.slice(prefix.length).split("?")[0]));
}

/** The object paths the page asked the storage to remove. */
export async function removedPaths(backend) {
  return (await backend.requests())
    .filter((r) => r.method === "DELETE" && r.path.startsWith("/storage/v1/object/audio-uploads"))
    .flatMap((r) => r.body?.prefixes ?? []);
}

/** Whether the storage still holds `path` (a signed link can be made only for what exists). */
export async function objectExists(page, backend, path) {
  const anonKey = JSON.parse(readFileSync(new URL("../../../config/profiles/development.json", import.meta.url), "utf8")).supabaseAnonKey;
  const response = await fetch(`${backend.authUrl}/storage/v1/object/sign/audio-uploads/${path}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${await accessToken(page)}`, apikey: anonKey, "Content-Type": "application/json" },
    body: JSON.stringify({ expiresIn: 60 }),
  });
  return response.ok;
}

/** A job that stays `repeat` steps in each of its phases, so that the 2-second polls see each. */
export function slowJob(repeat = 15, end) {
  const steps = [
    ...Array(repeat).fill({ status: "queued" }),
    ...Array(repeat).fill({ status: "processing", phase: "transcripcion" }),
    ...Array(repeat).fill({ status: "processing", phase: "redaccion" }),
  ];
  return end ? { steps, end } : { steps };
}
