// A generation meeting what else happens meanwhile: lost contact with the job, a tab switch
// during the upload or the save, a save whose reply is held. Replies are held in
// the stand-in shell (the web API goes through its HTTP plug-in) or in the browser (storage),
// failures come from the local backend's scenarios.
import assert from "node:assert/strict";
import { test, waitFor } from "./harness.mjs";
import { jobRequests, minutesOf, nativeRecorder, openSignedIn, ownJobId, recordMeeting, removedPaths, uploadedPaths } from "./recordingSteps.mjs";

const success = "¡Acta generada con éxito!";
const nav = (page, label) => page.locator("nav button", { hasText: label });

/** Leaves the recording tab and comes back to it: the screen unmounts and mounts again. */
async function switchTabs(page) {
  await nav(page, "Mis actas").click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor({ state: "detached" });
  await nav(page, "Grabar reunión").click();
}

/** Screenshots in the light and the dark scheme. */
async function shotBoth(page, shot, label) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
    await shot(label);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

/** Holds the web API's requests that `matches` (method, path) until `release()`; counts them. */
function holdApi(shell, matches) {
  const send = shell.handler("plugin:http|fetch");
  let release;
  const released = new Promise((r) => (release = r));
  const held = [];
  shell.handle("plugin:http|fetch", async (args, call) => {
    const { method, url } = args.clientConfig;
    if (matches(method, new URL(url).pathname)) {
      held.push(url);
      await released;
    }
    return send(args, call);
  });
  return { held, release: () => release() };
}
const minuteCreation = (method, path) => method === "POST" && path === "/api/actas";

test("lost contact while the job runs, then «Reintentar»: the same job is followed as its own and its minute saved once", async ({ page, open, shell, backend, shot }) => {
  const recorder = nativeRecorder(shell);
  // The job outlasts the 15 failed polls and the retry (the page's clock runs them fast).
  await backend.scenario({ clear: true, nextJob: { steps: [{ status: "queued" }], stepMs: 15_000 } });
  await page.clock.install();
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  const before = (await minutesOf(page, backend)).length;
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("En cola de procesamiento...").waitFor();
  const jobId = await ownJobId(page);
  assert.ok(jobId);

  const jobPath = `/api/generation-jobs/${jobId}`;
  await backend.scenario({ faults: [{ method: "GET", path: jobPath, count: 15, status: 503 }] });
  const polls = async () => (await backend.requests()).filter((r) => r.method === "GET" && r.path === jobPath).length;
  for (let failed = 1; failed <= 15; failed++) {
    await page.clock.runFor(2_000);
    await waitFor(async () => (await polls()) >= failed, { what: `failed poll ${failed}` });
  }
  await page.getByText("No pudimos procesar el acta").waitFor();
  await page.getByText("La solicitud falló con estado 503").waitFor();
  assert.equal(await ownJobId(page), jobId);
  await shotBoth(page, shot, "lost contact");

  await page.getByRole("button", { name: "Reintentar" }).click();
  await page.getByText("En cola de procesamiento...").waitFor();
  // The job is this page's own: no notice of somebody else's job, and it can be cancelled.
  assert.equal(await page.getByText(/Ya tenías una generación en curso/).count(), 0);
  await page.getByRole("button", { name: "Cancelar" }).waitFor();
  await shotBoth(page, shot, "following again");
  await page.getByText(success).waitFor({ timeout: 30_000 });

  // The held job was looked up first: no second upload, no second job.
  assert.equal((await jobRequests(backend)).length, 1);
  assert.equal((await uploadedPaths(backend)).length, 1);
  const minutes = await minutesOf(page, backend);
  assert.equal(minutes.length, before + 1);
  assert.equal(minutes[0].generationJobId, jobId);
  assert.equal(await ownJobId(page), null);
  // The minute replaces the recording.
  await waitFor(() => shell.calls("discard_recording").length === 1, { what: "the recording's discard" });
  assert.equal(recorder.recordings.size, 0);
  await page.getByRole("button", { name: "Abrir acta en navegador" }).waitFor();
  await shotBoth(page, shot, "completed");
}, { timeoutMs: 20_000 });

test("a reload while the job cannot be looked up: the screen says it is looking and offers no start until the job answers", async ({ page, open, shell, backend, shot }) => {
  nativeRecorder(shell);
  await backend.scenario({ clear: true, nextJob: { steps: [{ status: "queued" }], stepMs: 30_000 } });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("En cola de procesamiento...").waitFor();
  const jobId = await ownJobId(page);
  const jobPath = `/api/generation-jobs/${jobId}`;
  await backend.scenario({ faults: [{ method: "GET", path: jobPath, count: 3, status: 503 }] });

  await page.reload();
  await page.getByText("Buscando la generación que tenías en curso...").waitFor();
  assert.equal(await page.getByRole("button", { name: "Iniciar grabación" }).count(), 0);
  await shotBoth(page, shot, "looking up");
  await page.getByText("En cola de procesamiento...").waitFor({ timeout: 20_000 });
  assert.equal(await page.getByText("Buscando la generación que tenías en curso...").count(), 0);
  assert.equal(shell.calls("start_recording").length, 1);
  // The job is the page's own: cancelling ends it on the server, so no later test meets it.
  await page.getByRole("button", { name: "Cancelar" }).click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
});

test("a tab switch during the upload: the same upload goes on after coming back; one job, one minute", async ({ page, context, open, shell, backend }) => {
  nativeRecorder(shell);
  await backend.scenario({ clear: true, nextJob: { steps: [{ status: "queued" }, { status: "processing", phase: "transcripcion" }] } });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  let release;
  const released = new Promise((r) => (release = r));
  await context.route(`${backend.authUrl}/storage/v1/object/audio-uploads/**`, async (route) => {
    if (route.request().method() === "POST") await released;
    await route.continue();
  });
  const before = (await minutesOf(page, backend)).length;
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("Subiendo la grabación...").waitFor();

  await switchTabs(page);
  await page.getByText("Subiendo la grabación...").waitFor();
  assert.equal(await page.getByRole("button", { name: "Iniciar grabación" }).count(), 0);
  release();
  await page.getByText(success).waitFor({ timeout: 20_000 });
  assert.equal((await uploadedPaths(backend)).length, 1);
  assert.equal((await jobRequests(backend)).length, 1);
  assert.equal((await minutesOf(page, backend)).length, before + 1);
  assert.deepEqual(await removedPaths(backend), []);
});

test("a tab switch during the save: the save goes on after coming back and the minute is created once", async ({ page, open, shell, backend, shot }) => {
  nativeRecorder(shell);
  await backend.scenario({ clear: true, nextJob: { steps: [{ status: "queued" }] } });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  const before = (await minutesOf(page, backend)).length;
  const save = holdApi(shell, minuteCreation);
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("Guardando el acta...").waitFor({ timeout: 20_000 });

  await switchTabs(page);
  await page.getByText("Guardando el acta...").waitFor();
  await shotBoth(page, shot, "saving after coming back");
  // Time for a second look at the job and a second save, were the new screen to start over.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(save.held.length, 1);
  save.release();
  await page.getByText(success).waitFor();
  assert.equal(save.held.length, 1);
  assert.equal((await minutesOf(page, backend)).length, before + 1);
  assert.equal(await ownJobId(page), null);
});

for (const [outcome, faults, shown] of [
  ["saves the minute", [], success],
  ["fails", [{ method: "POST", path: "/api/actas", status: 500, body: { error: "No pudimos guardar el acta ahora." } }], "No pudimos guardar el acta ahora."],
]) {
  test(`a save whose reply is held offers no «Cancelar»; it then ${outcome} and shows it`, async ({ page, open, shell, backend }) => {
    const recorder = nativeRecorder(shell);
    await backend.scenario({ clear: true, nextJob: { steps: [{ status: "queued" }] }, faults });
    await openSignedIn(page, open);
    await recordMeeting(page, shell);
    const before = (await minutesOf(page, backend)).length;
    const save = holdApi(shell, minuteCreation);
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByText("Guardando el acta...").waitFor({ timeout: 20_000 });
    assert.equal(await page.getByRole("button", { name: "Cancelar" }).count(), 0);

    save.release();
    await page.getByText(shown).waitFor();
    const saved = faults.length === 0;
    assert.equal((await minutesOf(page, backend)).length, before + (saved ? 1 : 0));
    assert.equal(shell.calls("discard_recording").length, saved ? 1 : 0);
    assert.equal(recorder.recordings.size, saved ? 0 : 1);
    if (!saved) await page.getByRole("button", { name: "Reintentar el guardado" }).waitFor();
  });
}
