// The recording screen in the built page with a stand-in native recorder: live ticks, notices,
// failures, the upload limits, and screenshots of every card in both themes.
import assert from "node:assert/strict";
import { demo, signIn } from "./authSteps.mjs";
import { test, waitFor } from "./harness.mjs";
import { meetingMp3, nativeRecorder, openSignedIn, recordMeeting, slowJob, tick } from "./recordingSteps.mjs";

const hoursAgo = (hours) => Date.now() - hours * 3_600_000;
const pendingMeta = (id, fields) => ({ id, startedAtMs: hoursAgo(26), seconds: 1834.4, finished: true, systemAudio: true, ...fields });

test("a recording: the clock, the levels and a notice follow the native events; a failure ends it and keeps it", async ({ page, open, shell }) => {
  const recorder = nativeRecorder(shell);
  await openSignedIn(page, open);
  await page.getByLabel("Ventana de la reunión").selectOption("3a00007");
  await page.getByRole("button", { name: "Iniciar grabación" }).click();
  await page.getByText("GRABANDO REUNIÓN").waitFor();
  assert.deepEqual(shell.calls("start_recording").map((c) => c.args), [
    { includeSystemAudio: true, microphone: null, applicationWindow: "3a00007", trimSilence: true },
  ]);
  await page.getByText("Audio de la aplicación").waitFor();

  await tick(shell, 61.2, { elapsed: 75.6, microphone: 0.42, system: 0.1 });
  await page.getByTestId("recording-clock").filter({ hasText: "01:16" }).waitFor();
  await page.getByText("42%").waitFor();
  await shell.emit("recording-notice", {
    source: "microphone",
    device: "Auriculares USB",
    message: "Cambiamos al micrófono Auriculares USB.",
    kind: "info",
    settings: false,
  });
  await page.getByText("Cambiamos al micrófono Auriculares USB.").waitFor();
  await page.getByText("Auriculares USB", { exact: true }).waitFor();

  await shell.emit("recording-failed", { message: "No pudimos escribir el MP3: No queda espacio en el disco" });
  await page.getByText("No pudimos escribir el MP3: No queda espacio en el disco").waitFor();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
  // The page ends the failed recording natively and finds what was written among the pending ones.
  await waitFor(() => shell.calls("stop_recording").length === 1, { what: "the stop after the failure" });
  assert.equal(recorder.running, null);
  await page.getByText("Grabaciones sin procesar (1)").waitFor();
});

test("the limit warning follows the kept audio: none at 5,952 s, the first text at 5,953 s, the second from 6,553 s", async ({ page, open, shell }) => {
  nativeRecorder(shell);
  await openSignedIn(page, open);
  await page.getByRole("button", { name: "Iniciar grabación" }).click();
  await page.getByText("GRABANDO REUNIÓN").waitFor();
  await tick(shell, 5952, { elapsed: 7000 });
  await page.getByTestId("recording-clock").filter({ hasText: "1:56:40" }).waitFor();
  assert.equal(await page.getByTestId("limit-warning").count(), 0);
  await tick(shell, 5953, { elapsed: 7001 });
  await page.getByText("Quedan 10:00 para llegar al máximo que se puede subir (1:49:13). Detén la grabación y genera el acta antes de eso.").waitFor();
  await tick(shell, 6553, { elapsed: 7600 });
  await page.getByText(/^La grabación pasó de 1:49:13 y ya no cabe en una subida\./).waitFor();
});

test("a pending recording over 50 MiB shows the oversize box and cannot be generated; saving and discarding stay", async ({ page, open, shell, backend, shot }) => {
  const big = Buffer.alloc(50 * 1024 * 1024 + 1);
  meetingMp3().copy(big);
  const recorder = nativeRecorder(shell, { stored: [pendingMeta("19b00000000-1", { bytes: big, seconds: 6600 })] });
  await openSignedIn(page, open);
  await backend.resetRequests();
  await page.getByText("Grabaciones sin procesar (1)").waitFor();
  await page.getByRole("button", { name: "Procesar" }).click();
  await page.getByTestId("oversize-box").waitFor({ timeout: 30_000 });
  assert.equal(
    await page.getByTestId("oversize-box").textContent(),
    "Esta grabación pasa de los 50 MB que acepta la subida, así que no se puede generar el acta con ella. Sigue guardada en el equipo por si la necesitas.",
  );
  assert.equal(await page.getByRole("button", { name: "Generar acta con IA" }).isDisabled(), true);
  // Handing the page 50 MiB is slow here: this test also takes the oversize card's pictures.
  await shot("oversize");
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  await shot("oversize");
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
  await page.getByRole("button", { name: "Guardar audio MP3 para usarlo después en la web" }).click();
  await page.getByRole("status").filter({ hasText: "Audio guardado como MP3." }).waitFor();
  await page.getByRole("button", { name: "Descartar" }).click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
  assert.equal(recorder.recordings.size, 0);
  assert.equal((await backend.requests()).filter((r) => r.path.startsWith("/storage/v1/object/audio-uploads")).length, 0);
}, { timeoutMs: 30_000 });

test("a pending recording opens with «Procesar», saves a copy, and the trash deletes another at once", async ({ page, open, shell }) => {
  const recorder = nativeRecorder(shell, {
    stored: [
      pendingMeta("19b00000000-2", { startedAtMs: hoursAgo(2), seconds: 95.5, systemAudio: false }),
      pendingMeta("19b00000000-3", { finished: false }),
    ],
  });
  await openSignedIn(page, open);
  await page.getByText("Grabaciones sin procesar (2)").waitFor();
  await page.getByText("Sesión interrumpida, audio recuperado").waitFor();
  await page.getByRole("button", { name: "Descartar la grabación" }).nth(1).click();
  await page.getByText("Grabaciones sin procesar (1)").waitFor();
  assert.deepEqual([...recorder.recordings.keys()], ["19b00000000-2"]);

  recorder.saveAnswer = () => false;
  await page.getByRole("button", { name: "Guardar audio MP3" }).click();
  await waitFor(() => shell.calls("save_recording").length === 1, { what: "the save" });
  assert.equal(await page.getByRole("status").count(), 0);
  await page.getByRole("button", { name: "Procesar" }).click();
  await page.getByText("Grabación completada").waitFor();
  await page.getByText("01:36").waitFor();
});

/** Pictures of what shows now, in the light and the dark theme. */
async function shotsInBothThemes(page, shot, label) {
  await shot(label);
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  await shot(label);
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

test("«Procesar» is a recorder step: the record button and the cards wait for it, and a recording re-attached meanwhile stays shown", async ({ page, open, shell, shot }) => {
  const recorder = nativeRecorder(shell, { stored: [pendingMeta("19b00000000-6")] });
  // The mount's question whether a recording runs is slow to answer.
  const answerAttach = recorder.hold("is_recording");
  await openSignedIn(page, open);
  await page.getByText("Grabaciones sin procesar (1)").waitFor();

  const answerRead = recorder.hold("read_recording");
  await page.getByRole("button", { name: "Procesar" }).click();
  await waitFor(() => shell.calls("read_recording").length === 1, { what: "the read of the pending recording" });
  for (const name of ["Iniciar grabación", "Procesar", "Guardar audio MP3", "Descartar la grabación"]) {
    assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, `${name} waits for the reopen`);
  }
  await shotsInBothThemes(page, shot, "reopening");

  // A recording of an earlier mount runs; the page hears of it before the read answers.
  recorder.runElsewhere();
  answerAttach();
  await page.getByText("GRABANDO REUNIÓN").waitFor();
  answerRead();
  // The stop button comes back once the reopen has ended; the running recording still shows.
  await waitFor(async () => !(await page.getByRole("button", { name: "Detener grabación" }).isDisabled()), {
    what: "the end of the reopen",
  });
  assert.equal(await page.getByText("Grabación completada").count(), 0);
  await page.getByRole("button", { name: "Detener grabación" }).click();
  await page.getByText("Grabación completada").waitFor();
  assert.deepEqual(shell.calls("stop_recording").length, 1);
  assert.equal(recorder.running, null);
  assert.deepEqual([...recorder.recordings.keys()].sort(), ["19b00000000-6", "19b2c3d4e5f-ff"]);
});

for (const [outcome, end, card, startOver] of [
  ["fails", { status: "failed" }, "No pudimos procesar el acta", "Empezar de nuevo"],
  ["saves its minute", undefined, "¡Acta generada con éxito!", "Grabar otra reunión"],
]) {
  test(`a running recording found while a generation ${outcome} keeps its stop button beside the result and after «${startOver}»`, async ({ page, open, shell, backend, shot }) => {
    const recorder = nativeRecorder(shell, { stored: [pendingMeta("19b00000000-7")] });
    // The page learns of the running recording only after the generation has ended.
    recorder.runElsewhere();
    const answerAttach = recorder.hold("is_recording");
    await open();
    await signIn(page, demo);
    await page.getByText("Grabaciones sin procesar (1)").waitFor();
    await page.getByRole("button", { name: "Procesar" }).click();
    await backend.scenario({ clear: true, nextJob: end ? { steps: [], end } : { steps: [] } });
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByText(card).waitFor({ timeout: 20_000 });

    answerAttach();
    await page.getByText("GRABANDO REUNIÓN").waitFor();
    await page.getByText(card).waitFor();
    await shotsInBothThemes(page, shot, "recording beside the result");

    await page.getByRole("button", { name: startOver }).click();
    await page.getByText(card).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Detener grabación" }).click();
    await page.getByText("Grabación completada").waitFor();
    assert.equal(recorder.running, null);
    assert.equal(shell.calls("start_recording").length, 0);
  }, { timeoutMs: 30_000 });
}

test("a pending recording whose start no calendar can show lists its stored value and opens", async ({ page, open, shell, shot }) => {
  nativeRecorder(shell, {
    stored: [pendingMeta("19b00000000-8", { startedAtMs: 1e19 }), pendingMeta("19b00000000-9", { seconds: 75 })],
  });
  await openSignedIn(page, open);
  await page.getByText("Grabaciones sin procesar (2)").waitFor();
  await page.getByText("10000000000000000000, 30:34").waitFor();
  await shotsInBothThemes(page, shot, "raw date");
  await page.getByRole("button", { name: "Procesar" }).first().click();
  await page.getByText("Grabación completada").waitFor();
  await page.getByText("30:34").waitFor();
});

test("a screen that fails to render shows a way back instead of an empty window", async ({ page, open, shell, shot }) => {
  const recorder = nativeRecorder(shell);
  // A pending list the page cannot draw.
  shell.handle("pending_recordings", () => [null]);
  await open();
  await signIn(page, demo);
  await page.getByText("No pudimos mostrar esta pantalla.").waitFor();
  await page.getByRole("button", { name: "Mis actas" }).waitFor();
  await shotsInBothThemes(page, shot, "screen fault");

  shell.handle("pending_recordings", () => []);
  await page.getByRole("button", { name: "Volver a intentarlo" }).click();
  await page.getByRole("button", { name: "Iniciar grabación" }).waitFor();
  assert.equal(recorder.running, null);
});

// Every card of the screen, in both themes, for looking at.
for (const colorScheme of ["light", "dark"]) {
  test(`every recording card (${colorScheme})`, async ({ page, open, shell, backend, shot }) => {
    const recorder = nativeRecorder(shell, {
      stored: [pendingMeta("19b00000000-4"), pendingMeta("19b00000000-5", { startedAtMs: hoursAgo(50), finished: false, seconds: 640 })],
    });
    await openSignedIn(page, open);
    await page.getByText("Grabaciones sin procesar (2)").waitFor();
    await shot("idle with pending recordings");
    await page.getByRole("button", { name: "Descartar la grabación" }).first().click();
    await page.getByRole("button", { name: "Descartar la grabación" }).first().click();
    await page.getByText(/Grabaciones sin procesar/).waitFor({ state: "detached" });
    await page.getByLabel("Dispositivo de micrófono").selectOption("pulse:alsa_input.usb-headset");
    await page.getByLabel("Ventana de la reunión").selectOption("3a00007");
    await shot("idle");

    await page.getByRole("button", { name: "Iniciar grabación" }).click();
    await page.getByText("GRABANDO REUNIÓN").waitFor();
    await tick(shell, 1510, { elapsed: 1523, microphone: 0.31, system: 0.18 });
    await page.getByText("31%").waitFor();
    await shot("recording with levels");
    await shell.emit("recording-notice", {
      source: "system",
      device: "Llamada semanal - Videollamada",
      message: "La aplicación dejó de sonar. Seguimos grabando tu micrófono.",
      kind: "warning",
      settings: true,
    });
    await page.getByText("La aplicación dejó de sonar. Seguimos grabando tu micrófono.").waitFor();
    await tick(shell, 5990, { elapsed: 6200, microphone: 0.05, system: 0 });
    await page.getByTestId("limit-warning").waitFor();
    await shot("notice and limit warning");

    await page.getByRole("button", { name: "Detener grabación" }).click();
    await page.getByText("Grabación completada").waitFor();
    await page.getByLabel("Nombre de la reunión (opcional)").fill("Sincronización semanal");
    await shot("stopped naming");

    await backend.scenario({ clear: true, nextJob: slowJob(12) });
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByText("Transcribiendo el audio...").waitFor({ timeout: 15_000 });
    await shot("generating");
    await page.getByText("¡Acta generada con éxito!").waitFor({ timeout: 30_000 });
    await shot("success");

    await page.getByRole("button", { name: "Grabar otra reunión" }).click();
    await recordMeeting(page, shell);
    await backend.scenario({ clear: true, nextJob: { end: { status: "failed", partial: true } } });
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByText("¡Acta generada con éxito!").waitFor({ timeout: 20_000 });
    await shot("partial result");

    await page.getByRole("button", { name: "Grabar otra reunión" }).click();
    await recordMeeting(page, shell);
    await backend.scenario({ clear: true, nextJob: { end: { status: "failed" } } });
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByText("No pudimos procesar el acta").waitFor({ timeout: 20_000 });
    await shot("failure");

    await page.getByRole("button", { name: "Empezar de nuevo" }).click();
    await page.getByRole("button", { name: "Procesar" }).click();
    await backend.scenario({
      clear: true,
      nextJob: { steps: [] },
      faults: [{ method: "POST", path: "/api/actas", status: 500, body: { error: "El servicio de actas no responde." } }],
    });
    await page.getByRole("button", { name: "Generar acta con IA" }).click();
    await page.getByRole("button", { name: "Reintentar el guardado" }).waitFor({ timeout: 20_000 });
    await shot("save failed");

  }, { colorScheme, viewport: { width: 1000, height: 900 }, timeoutMs: 30_000 });
}
