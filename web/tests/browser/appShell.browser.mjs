// The signed-in application in Chromium against the local backend: the main layout and its
// tabs, the minutes library on minutes made through the backend, the settings per account, the
// theme, and the update banner's states.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoDir, ShellRejection, test, waitFor } from "./harness.mjs";

const password = "trelvik-demo";
const anonKey = JSON.parse(readFileSync(join(repoDir, "config", "profiles", "development.json"), "utf8")).supabaseAnonKey;

// A short real MP3: the backend measures the audio of every job it is asked to make.
let seedAudio;
function seedMp3() {
  if (seedAudio) return seedAudio;
  const dir = mkdtempSync(join(tmpdir(), "trelvik-seed-"));
  const file = join(dir, "seed.mp3");
  const made = spawnSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
    "-ac", "1", "-ar", "48000", "-c:a", "libmp3lame", "-b:a", "64k", file], { timeout: 30_000 });
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  seedAudio = readFileSync(file);
  rmSync(dir, { recursive: true, force: true });
  return seedAudio;
}

async function checked(response, what) {
  if (!response.ok) throw new Error(`${what}: ${response.status} ${await response.text()}`);
  return response.json();
}

/** Saves minutes for `email` through the backend, as the generation would: one job, then each
 *  minute in order (so the list, newest first, shows them reversed). */
async function seedMinutes(backend, email, minutes) {
  const auth = { apikey: anonKey, "Content-Type": "application/json" };
  const session = await checked(await fetch(`${backend.authUrl}/auth/v1/token?grant_type=password`, {
    method: "POST", headers: auth, body: JSON.stringify({ email, password }),
  }), "sign-in");
  const bearer = { apikey: anonKey, Authorization: `Bearer ${session.access_token}` };
  const path = `audio-temp/${session.user.id}/seed-${Date.now()}.mp3`;
  await checked(await fetch(`${backend.authUrl}/storage/v1/object/audio-uploads/${path}`, {
    method: "POST", headers: { ...bearer, "Content-Type": "audio/mpeg" }, body: seedMp3(),
  }), "upload");
  const { signedURL } = await checked(await fetch(`${backend.authUrl}/storage/v1/object/sign/audio-uploads/${path}`, {
    method: "POST", headers: { ...bearer, "Content-Type": "application/json" }, body: JSON.stringify({ expiresIn: 7200 }),
  }), "signed link");
  const api = { Authorization: `Bearer ${session.access_token}`, "Content-Type": "application/json" };
  const { job } = await checked(await fetch(`${backend.webUrl}/api/generation-jobs/audio`, {
    method: "POST", headers: api,
    body: JSON.stringify({ groupId: null, audioUrl: `${backend.authUrl}/storage/v1${signedURL}`, storageType: "supabase",
      audioPath: path, audioName: "seed.mp3", audioType: "audio/mpeg" }),
  }), "job");
  const saved = [];
  for (const { title, modelUsed } of minutes) {
    saved.push(await checked(await fetch(`${backend.webUrl}/api/actas`, {
      method: "POST", headers: api,
      body: JSON.stringify({ groupId: null, title, content: `# ${title}\n\nResumen.`, modelUsed, generationJobId: job.id }),
    }), "minute"));
  }
  return saved;
}

// What the recording screen and the updater ask the native side, answered as an idle desktop.
function idleDesktop(shell, { update = null } = {}) {
  shell
    .handle("system_audio_backend", () => "pulse")
    .handle("is_recording", () => false)
    .handle("input_devices", () => [{ id: "pulse:mic", name: "Micrófono interno", isDefault: true }])
    .handle("audio_windows", () => [])
    .handle("pending_recordings", () => [])
    .handle("plugin:app|version", () => "0.1.5")
    .handle("plugin:updater|check", () => update)
    .handle("plugin:process|restart", () => null);
}

async function signIn(page, email) {
  await page.getByLabel("Correo").fill(email);
  await page.getByLabel("Contraseña", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Entrar" }).click();
  await page.getByRole("heading", { level: 1, name: "Grabación en vivo" }).waitFor();
}

const nav = (page, label) => page.locator("nav button", { hasText: label });
const rowTitles = (page) => page.locator("main [role=button] h3").allTextContents();

// Screenshots of the screen as it is, in the light and the dark scheme (the theme follows the
// system's unless the user chose one).
async function bothThemes(page, shot, label) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
    await shot(label);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

test("signs in onto the recording tab, switches tabs, and opens on it again after signing out and in", async ({ page, shell, open, shot }) => {
  idleDesktop(shell);
  await open();
  await signIn(page, "free@trelvik.local");
  assert.equal(await nav(page, "Mis actas").textContent(), "Mis actas"); // no minutes: no badge
  await bothThemes(page, shot, "record");

  await nav(page, "Mis actas").click();
  await page.getByRole("heading", { level: 1, name: "Historial de actas" }).waitFor();
  await page.getByText("Aún no tienes actas registradas").waitFor();
  await bothThemes(page, shot, "minutes-empty");

  await nav(page, "Ajustes").click();
  await page.getByRole("heading", { level: 1, name: "Ajustes" }).waitFor();
  await page.locator("aside").getByRole("button", { name: "Cerrar sesión" }).click();
  await page.getByLabel("Correo").waitFor();
  await signIn(page, "free@trelvik.local");
  assert.equal(await page.locator("nav button[aria-current=page]").textContent(), "Grabar reunión");
});

test("counts and lists at most the 50 minutes the API returns", async ({ page, shell, open, backend }) => {
  idleDesktop(shell);
  const titles = Array.from({ length: 53 }, (_, i) => ({ title: `Reunión ${String(i + 1).padStart(2, "0")}` }));
  await seedMinutes(backend, "lite@trelvik.local", titles);
  await open();
  await signIn(page, "lite@trelvik.local");
  await waitFor(async () => (await nav(page, "Mis actas").textContent()) === "Mis actas50", { what: "the badge 50" });
  await nav(page, "Mis actas").click();
  await page.getByRole("button", { name: /^Todas/ }).filter({ hasText: "50" }).waitFor();
  const shown = await rowTitles(page);
  assert.equal(shown.length, 50);
  assert.equal(shown[0], "Reunión 53"); // newest first, as the API sends them
  assert.equal(shown.at(-1), "Reunión 04");
});

test("searches and filters minutes made through the backend, and opens one in the browser", async ({ page, shell, open, backend, shot }) => {
  idleDesktop(shell);
  const saved = await seedMinutes(backend, "enterprise@trelvik.local", [
    { title: "Comité de producto", modelUsed: "trelvik-local-acta-1" },
    { title: "Revisión de ventas", modelUsed: "GPT-4O" },
    { title: "Planificación anual" },
  ]);
  await open();
  await signIn(page, "enterprise@trelvik.local");
  await waitFor(async () => (await nav(page, "Mis actas").textContent()) === "Mis actas3", { what: "the badge 3" });
  await nav(page, "Mis actas").click();
  await page.getByText("Comité de producto").waitFor();
  assert.deepEqual(await rowTitles(page), ["Planificación anual", "Revisión de ventas", "Comité de producto"]);
  assert.equal(await page.getByRole("button", { name: /^Grabaciones/ }).textContent(), "Grabaciones3");
  assert.equal(await page.getByRole("button", { name: /^Extensión/ }).textContent(), "Extensión0");
  await bothThemes(page, shot, "minutes-list");

  const search = page.getByPlaceholder("Buscar por título o modelo de IA...");
  await search.fill("gpt-4o"); // the model in capitals
  assert.deepEqual(await rowTitles(page), ["Revisión de ventas"]);
  await search.fill("   ");
  assert.equal((await rowTitles(page)).length, 3);
  await search.fill(" de");
  assert.deepEqual(await rowTitles(page), ["Revisión de ventas", "Comité de producto"]);

  await search.fill("");
  await page.getByRole("button", { name: /^Extensión/ }).click();
  await page.getByText("No se encontraron actas").waitFor();
  assert.equal(await page.getByRole("button", { name: /^Todas/ }).textContent(), "Todas3");
  await bothThemes(page, shot, "minutes-no-match");
  await page.getByRole("button", { name: "Limpiar filtros" }).click();
  assert.equal((await rowTitles(page)).length, 3);

  await page.locator("main [role=button]", { hasText: "Revisión de ventas" }).click();
  const ventas = saved.find((m) => m.title === "Revisión de ventas");
  assert.deepEqual(shell.opened(), [`${backend.webUrl}/actas/${ventas.id}`]);
});

test("shows the minutes list's error and keeps the rows", async ({ page, shell, open, backend, shot }) => {
  idleDesktop(shell);
  await seedMinutes(backend, "demo@trelvik.local", [{ title: "Acta conservada" }]);
  await open();
  await signIn(page, "demo@trelvik.local");
  await nav(page, "Mis actas").click();
  await page.getByText("Acta conservada").waitFor();
  await backend.scenario({ faults: [{ method: "GET", path: "/api/actas", status: 503, body: { error: "El servicio de actas no responde." } }] });
  await page.getByRole("button", { name: "Actualizar", exact: true }).click();
  await page.getByRole("alert").filter({ hasText: "El servicio de actas no responde." }).waitFor();
  assert.deepEqual(await rowTitles(page), ["Acta conservada"]);
  await bothThemes(page, shot, "minutes-error");
  await backend.scenario({ clear: true });
});

test("settings show each account's plan, an unknown plan as free, the version and the capture", async ({ page, shell, open, backend, shot }) => {
  idleDesktop(shell);
  await backend.scenario({ plan: { email: "demo@trelvik.local", plan: "platinum" } });
  await open();
  const accounts = [
    ["free@trelvik.local", "Plan Básico", "GRATIS"],
    ["lite@trelvik.local", "Plan Lite", "LITE"],
    ["enterprise@trelvik.local", "Plan Enterprise", "ENTERPRISE"],
    ["demo@trelvik.local", "Plan Básico", "GRATIS"],
  ];
  for (const [email, name, tag] of accounts) {
    await signIn(page, email);
    await nav(page, "Ajustes").click();
    await page.getByText(`${name}, sesión activa`).waitFor();
    const account = page.locator("section", { hasText: "Cuenta y Suscripción" });
    assert.equal(await account.getByText(tag, { exact: true }).count(), 1, email);
    assert.equal(await page.locator("aside").getByText(tag, { exact: true }).count(), 1, email);
    await page.getByText("Trelvik Desktop, versión 0.1.5. Asistente Ejecutivo de Reuniones").waitFor();
    await page.getByText("Linux PulseAudio / PipeWire").waitFor();
    if (tag === "ENTERPRISE") {
      await bothThemes(page, shot, "settings");
      await page.locator("main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
      await bothThemes(page, shot, "settings-end");
    }
    await page.locator("aside").getByRole("button", { name: "Cerrar sesión" }).click();
    await page.getByLabel("Correo").waitFor();
  }
  await backend.scenario({ clear: true });
});

test("the theme radio follows and stores the choice", async ({ page, shell, open }) => {
  idleDesktop(shell);
  await open();
  await signIn(page, "free@trelvik.local");
  await nav(page, "Ajustes").click();
  const radio = (name) => page.getByRole("radio", { name });
  assert.equal(await radio("Sistema").getAttribute("aria-checked"), "true");
  await page.getByText("Siguiendo sistema (Claro)").waitFor();
  await page.emulateMedia({ colorScheme: "dark" });
  await page.getByText("Siguiendo sistema (Oscuro)").waitFor();
  await page.emulateMedia({ colorScheme: "light" });

  await radio("Oscuro").click();
  assert.equal(await page.evaluate(() => localStorage.getItem("trelvik-theme")), "dark");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  await page.reload();
  await nav(page, "Ajustes").click();
  assert.equal(await radio("Oscuro").getAttribute("aria-checked"), "true");
  await page.getByText("Tema Oscuro").waitFor();

  await radio("Claro").click();
  assert.equal(await page.evaluate(() => localStorage.getItem("trelvik-theme")), "light");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
});

test("the update banner: offered, refused while recording, installing, ready to restart", async ({ page, shell, open, shot }) => {
  let recording = false;
  let finish;
  let channel;
  idleDesktop(shell, { update: { version: "0.2.0", currentVersion: "0.1.5", notes: "Mejoras en la subida.\nCorrecciones.", pubDate: null } });
  shell
    .handle("is_recording", () => recording)
    .handle("plugin:updater|download_and_install", (args) => {
      channel = args.channel;
      return new Promise((resolve) => (finish = resolve));
    });
  await open();
  await signIn(page, "free@trelvik.local");
  const banner = page.getByRole("region", { name: "Actualización" });
  await banner.getByText("Hay una versión nueva de Trelvik (0.2.0).").waitFor();
  await bothThemes(page, shot, "update-available");

  recording = true;
  await banner.getByRole("button", { name: "Actualizar" }).click();
  await banner.getByText("Hay una grabación en curso. La actualización te espera: instálala cuando termines la reunión.").waitFor();
  assert.equal(shell.calls("plugin:updater|download_and_install").length, 0);
  await bothThemes(page, shot, "update-blocked");

  recording = false;
  await banner.getByRole("button", { name: "Actualizar" }).click();
  await banner.getByText("Instalando Trelvik 0.2.0...").waitFor();
  await shell.emit(channel, { event: "Started", data: { contentLength: 2000 } });
  await shell.emit(channel, { event: "Progress", data: { chunkLength: 1500 } });
  await banner.getByText("Instalando Trelvik 0.2.0 (75%)").waitFor();
  assert.equal(await banner.getByRole("button").count(), 0);
  await bothThemes(page, shot, "update-downloading");

  recording = true; // a recording started during the download
  finish(null);
  await banner.getByText("Trelvik 0.2.0 está lista. Reinicia para empezar a usarla.").waitFor();
  await banner.getByText(/Hay una grabación en curso/).waitFor();
  assert.equal(shell.calls("plugin:process|restart").length, 0);
  await bothThemes(page, shot, "update-restart");
  recording = false;
  await banner.getByRole("button", { name: "Reiniciar ahora" }).click();
  await waitFor(() => shell.calls("plugin:process|restart").length === 1, { what: "the restart" });
});

test("one installation at a time: two clicks and the cross while the recorder is busy", async ({ page, shell, open }) => {
  idleDesktop(shell, { update: { version: "0.2.0", currentVersion: "0.1.5", notes: null, pubDate: null } });
  let downloading = false;
  let finish;
  shell.handle("plugin:updater|download_and_install", () => {
    // As the plug-in does: a second download while one runs is refused.
    if (downloading) throw new ShellRejection("La actualización ya se está descargando.");
    downloading = true;
    return new Promise((resolve) => (finish = resolve));
  });
  await open();
  await signIn(page, "free@trelvik.local");
  const banner = page.getByRole("region", { name: "Actualización" });
  await banner.getByText("Hay una versión nueva de Trelvik (0.2.0).").waitFor();

  // A start holds the recorder for its whole length: is_recording waits until it ends.
  const held = [];
  shell.handle("is_recording", () => new Promise((resolve) => held.push(resolve)));
  await banner.getByRole("button", { name: "Actualizar" }).click();
  await waitFor(() => held.length === 1, { what: "the installation's question to the recorder" });
  await banner.getByRole("button", { name: "Actualizar" }).click();
  await banner.getByRole("button", { name: "Descartar el aviso de actualización" }).click();
  shell.handle("is_recording", () => false);
  for (const answer of held.splice(0)) answer(false);

  await banner.getByText("Instalando Trelvik 0.2.0...").waitFor();
  assert.equal(shell.calls("plugin:updater|download_and_install").length, 1);
  finish(null);
  await banner.getByText("Trelvik 0.2.0 está lista. Reinicia para empezar a usarla.").waitFor();
  await waitFor(() => shell.calls("plugin:process|restart").length === 1, { what: "the restart" });
  assert.equal(await banner.getByText("La actualización ya se está descargando.").count(), 0);
  assert.equal(shell.calls("plugin:updater|download_and_install").length, 1);
});

test("a minutes request that never answers ends in the screen's Spanish sentence", async ({ page, shell, open, backend }) => {
  idleDesktop(shell);
  // The page's 30-second limit is run on the test's clock, not waited for.
  await page.clock.install();
  await open();
  await signIn(page, "free@trelvik.local");
  await nav(page, "Mis actas").click();
  await page.getByText("Aún no tienes actas registradas").waitFor();
  try {
    await backend.scenario({ clear: true, faults: [{ method: "GET", path: "/api/actas", hang: true }] });
    await backend.resetRequests();
    await page.getByRole("button", { name: "Actualizar", exact: true }).click();
    await waitFor(async () => (await backend.requests()).some((r) => r.path.startsWith("/api/actas")), { what: "the list request" });
    await page.clock.fastForward(31_000);
    await page.getByRole("alert").filter({ hasText: "No pudimos cargar tus actas." }).waitFor();
    assert.equal(await page.getByText(/timed out|aborted/i).count(), 0);
  } finally {
    await backend.scenario({ clear: true });
  }
});
