// From a recording to saved minutes: the built page with a stand-in native recorder that hands
// it a real MP3, against the local backend's storage and generation jobs.
import assert from "node:assert/strict";
import { test, waitFor } from "./harness.mjs";
import {
  jobRequests,
  minutesOf,
  nativeRecorder,
  objectExists,
  openSignedIn,
  ownJobId,
  recordMeeting,
  removedPaths,
  slowJob,
  uploadedPaths,
} from "./recordingSteps.mjs";

const success = "¡Acta generada con éxito!";
const stepStates = (page) =>
  page.getByTestId("progress-card").locator("li").evaluateAll((items) => items.map((li) => li.dataset.stepState));

test("record, stop, name, generate: the steps follow the job and the minute is saved with its title", async ({ page, open, shell, backend, shot }) => {
  const recorder = nativeRecorder(shell);
  await backend.scenario({ clear: true, nextJob: slowJob() });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await page.getByLabel("Nombre de la reunión (opcional)").fill("Comité de obra");
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();

  await page.getByText("En cola de procesamiento...").waitFor();
  assert.deepEqual(await stepStates(page), ["current", "todo", "todo", "todo"]);
  await page.getByText("Transcribiendo el audio...").waitFor();
  assert.deepEqual(await stepStates(page), ["done", "current", "todo", "todo"]);
  await page.getByText("Redactando el acta ejecutiva...").waitFor();
  assert.deepEqual(await stepStates(page), ["done", "done", "current", "todo"]);
  await page.getByText(success).waitFor({ timeout: 20_000 });

  const [job] = await jobRequests(backend);
  assert.equal(job.audioName, "Comité de obra.mp3");
  assert.equal(job.audioType, "audio/mpeg");
  assert.equal(job.groupId, null);
  const [minute] = await minutesOf(page, backend);
  // The local backend writes a level-one heading from the audio's name.
  assert.equal(minute.title, "Comité de obra");
  assert.equal(minute.source ?? "web_audio", "web_audio");
  // The minute replaces the recording: its files are gone from the computer.
  await waitFor(() => shell.calls("discard_recording").length === 1, { what: "the recording's discard" });
  assert.equal(recorder.recordings.size, 0);
  // The job keeps its upload; the page removed nothing.
  assert.deepEqual(await removedPaths(backend), []);

  await page.getByRole("button", { name: "Grabar otra reunión" }).click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
  assert.equal(await page.getByText(/Grabaciones sin procesar/).count(), 0);
});

test("a job already running is followed without saving; the upload is removed and the recording stays", async ({ page, open, shell, backend }) => {
  const recorder = nativeRecorder(shell);
  await backend.scenario({ clear: true, existingNext: true, nextJob: slowJob(5) });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText(/Ya tenías una generación en curso/).waitFor();
  await page.getByRole("button", { name: "Dejar de seguir" }).waitFor();
  const [path] = await uploadedPaths(backend);
  await waitFor(async () => (await removedPaths(backend)).includes(path), { what: "the upload's removal" });
  assert.equal(await objectExists(page, backend, path), false);

  await page.getByText(success).waitFor({ timeout: 20_000 });
  // Nobody saved a minute of that job, so the page does not claim one is in "Mis actas".
  await page
    .getByText("Terminó la generación que tenías en curso. Su acta la guarda la aplicación que la inició; si no aparece en Mis actas, revísala en la app web.")
    .waitFor();
  assert.equal(await page.getByRole("button", { name: "Abrir acta en navegador" }).count(), 0);
  assert.equal(shell.calls("discard_recording").length, 0);
  await page.getByRole("button", { name: "Grabar otra reunión" }).click();
  await page.getByText("Grabaciones sin procesar (1)").waitFor();
  assert.equal(recorder.recordings.size, 1);
});

test("«Cancelar» during the upload removes the object once it lands; no job is created", async ({ page, context, open, shell, backend }) => {
  nativeRecorder(shell);
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await page.getByLabel("Nombre de la reunión (opcional)").fill("Retrospectiva");
  // Hold the upload in the browser until the user has cancelled.
  let release;
  const released = new Promise((r) => (release = r));
  await context.route(`${backend.authUrl}/storage/v1/object/audio-uploads/**`, async (route) => {
    if (route.request().method() === "POST") await released;
    await route.continue();
  });
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("Subiendo la grabación...").waitFor();
  await page.getByRole("button", { name: "Cancelar" }).click();
  await page.getByText("Grabación completada").waitFor();
  assert.equal(await page.getByLabel("Nombre de la reunión (opcional)").inputValue(), "Retrospectiva");
  release();

  const path = await waitFor(async () => (await uploadedPaths(backend))[0], { what: "the upload" });
  await waitFor(async () => (await removedPaths(backend)).includes(path), { what: "the upload's removal" });
  assert.equal(await objectExists(page, backend, path), false);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await jobRequests(backend), []);
  assert.equal(await page.getByRole("button", { name: "Generar acta con IA" }).isEnabled(), true);
});

test("a failed job with a transcript saves the transcript as the minute, with the notice", async ({ page, open, shell, backend, shot }) => {
  nativeRecorder(shell);
  // A blank reason: the page says itself what happened.
  await backend.scenario({ clear: true, nextJob: { end: { status: "failed", partial: true, errorMessage: " " } } });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText(success).waitFor({ timeout: 20_000 });
  await page
    .getByText("El acta no llegó a redactarse. Guardamos la transcripción para que no pierdas la grabación.")
    .waitFor();
  const [minute] = await minutesOf(page, backend);
  assert.match(minute.title, /^Transcripción de «Grabación de escritorio\.mp3»/);
  await shot("partial result");
});

test("a failed save offers «Reintentar el guardado», which saves without a new job", async ({ page, open, shell, backend, shot }) => {
  nativeRecorder(shell);
  await backend.scenario({
    clear: true,
    nextJob: { steps: [{ status: "queued" }] },
    faults: [{ method: "POST", path: "/api/actas", status: 500, body: { error: "No pudimos guardar el acta ahora." } }],
  });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  const before = (await minutesOf(page, backend)).length;
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("No pudimos procesar el acta").waitFor({ timeout: 20_000 });
  await page.getByText("No pudimos guardar el acta ahora.").waitFor();
  await page.getByText(/solo faltó guardarla/).waitFor();
  await shot("save failed");
  assert.equal((await minutesOf(page, backend)).length, before);

  await page.getByRole("button", { name: "Reintentar el guardado" }).click();
  await page.getByText(success).waitFor();
  assert.equal((await jobRequests(backend)).length, 1);
  assert.equal((await minutesOf(page, backend)).length, before + 1);
  await waitFor(() => shell.calls("discard_recording").length === 1, { what: "the recording's discard" });
});

test("a reload while the job runs resumes it, saves the minute and deletes the recording it came from", async ({ page, open, shell, backend }) => {
  const recorder = nativeRecorder(shell);
  await backend.scenario({ clear: true, nextJob: slowJob(10) });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await page.getByLabel("Nombre de la reunión (opcional)").fill("Reunión que se pierde");
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("En cola de procesamiento...").waitFor();
  assert.ok(await ownJobId(page));

  await page.reload();
  await page.getByTestId("progress-card").waitFor();
  await page.getByText(success).waitFor({ timeout: 30_000 });
  const [minute] = await minutesOf(page, backend);
  assert.ok(minute.title.length > 0);
  assert.equal(await ownJobId(page), null);
  // The stored job knows its recording: the minute replaces it, whichever mount saves it.
  await waitFor(() => shell.calls("discard_recording").length === 1, { what: "the recording's discard" });
  await page.getByRole("button", { name: "Grabar otra reunión" }).click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
  assert.equal(await page.getByText(/Grabaciones sin procesar/).count(), 0);
  assert.equal(recorder.recordings.size, 0);
});

test("a backend that fails the job creation keeps the recording and removes the upload", async ({ page, open, shell, backend }) => {
  nativeRecorder(shell);
  await backend.scenario({
    clear: true,
    faults: [{ method: "POST", path: "/api/generation-jobs/audio", status: 500, body: "<html>Internal</html>", contentType: "text/html" }],
  });
  await openSignedIn(page, open);
  await recordMeeting(page, shell);
  await backend.resetRequests();
  await page.getByRole("button", { name: "Generar acta con IA" }).click();
  await page.getByText("La solicitud falló con estado 500").waitFor();
  const [path] = await uploadedPaths(backend);
  await waitFor(async () => (await removedPaths(backend)).includes(path), { what: "the upload's removal" });
  assert.equal(shell.calls("discard_recording").length, 0);
  // The error card offers the generation again from the held recording.
  await page.getByRole("button", { name: "Reintentar" }).click();
  await page.getByText(success).waitFor({ timeout: 20_000 });
  assert.equal((await uploadedPaths(backend)).length, 2);
});
