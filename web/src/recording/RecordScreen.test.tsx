import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GenerationJob } from "../generation/generationJob";
import { ApiClientError } from "../lib/apiClient";
import { maxUploadBytes } from "../generation/generationLimits";
import { generationOwner } from "../generation/generationOwner";
import { fakeApi, fakeStorage } from "../generation/testSupport/fakeServices";
import { RecordScreen } from "./RecordScreen";
import { fakeShell } from "./testSupport/fakeShell";

vi.mock("../lib/shell", async () => (await import("./testSupport/fakeShell")).fakeShellModule);
vi.mock("../lib/backendClient", async () => (await import("../generation/testSupport/fakeServices")).fakeBackendModule);
vi.mock("../lib/apiClient", async (original) => ({
  ...(await original<typeof import("../lib/apiClient")>()),
  ...(await import("../generation/testSupport/fakeServices")).fakeApiModule,
}));

const createRoute = "POST /api/generation-jobs/audio";
const jobRoute = "GET /api/generation-jobs/job-1";
const minuteRoute = "POST /api/actas";

const job = (fields: Partial<GenerationJob> = {}): GenerationJob => ({
  id: "job-1",
  status: "queued",
  kind: "audio",
  outputMode: "acta",
  ...fields,
});
const ownJobKey = "trelvik:own-generation-job:user-1";
/** What an earlier run of the page left stored for user-1. */
const storeOwnJob = (jobId: string | null, fields: Record<string, unknown> = {}) =>
  localStorage.setItem(
    ownJobKey,
    JSON.stringify({ jobId, audioPath: "audio-temp/user-1/1-a.mp3", recordingId: null, lookFirst: false, ...fields }),
  );
const startReply = { id: "18c2a-0", systemAudio: true, microphone: "Micrófono USB", warning: null };
const stopReply = { id: "18c2a-0", seconds: 754.4, bytes: 4, trimmedSeconds: 42 };
const pendingItem = { id: "18c00-1", startedAtMs: Date.UTC(2026, 2, 4, 15, 7), seconds: 61, finished: true, systemAudio: true };

function deferredAnswer() {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const click = async (name: string) => {
  fireEvent.click(button(name));
  await advance();
};

async function mountScreen() {
  const props = { userId: "user-1", onSaved: vi.fn(), onOpenActa: vi.fn() };
  const view = render(<RecordScreen {...props} />);
  await advance();
  return { ...view, ...props };
}

/** Records and stops: the screen then holds the recording. */
async function recordAndStop() {
  fakeShell.answerOnce("start_recording", startReply);
  await click("Iniciar grabación");
  fakeShell.answerOnce("stop_recording", stopReply);
  fakeShell.answerOnce("read_recording", new ArrayBuffer(4));
  await click("Detener grabación");
}

beforeEach(() => {
  vi.useFakeTimers();
  generationOwner.clear();
  fakeShell.reset();
  fakeShell.answer("discard_recording", null);
  fakeStorage.reset();
  fakeApi.reset();
  fakeApi.on("GET /api/generation-jobs/active", () => ({ job: null }));
  fakeApi.on("POST /api/generation-jobs/job-1/cancel", () => null);
  fakeApi.on("GET /api/actas?limit=50", () => []);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("RecordScreen before recording", () => {
  it.each([
    ["pulse", true],
    ["wasapi", true],
    ["coreaudio", false],
    ["none", false],
  ])("backend %s shows the window chooser: %s", async (backend, chooser) => {
    fakeShell.answer("system_audio_backend", backend);
    await mountScreen();
    expect(screen.getByText("Configuración de captura de audio")).toBeTruthy();
    expect(screen.queryByLabelText("Ventana de la reunión") !== null).toBe(chooser);
  });

  it("turning system audio off hides the chooser; the start sends the window all the same", async () => {
    fakeShell.answer("audio_windows", [{ id: "3a00007", pid: 4100, title: "Llamada - Equipo" }]);
    await mountScreen();
    fireEvent.change(screen.getByLabelText("Ventana de la reunión"), { target: { value: "3a00007" } });
    fireEvent.click(screen.getByRole("switch", { name: "Capturar audio del sistema" }));
    expect(screen.queryByLabelText("Ventana de la reunión")).toBeNull();
    fakeShell.answerOnce("start_recording", startReply);
    await click("Iniciar grabación");
    expect(fakeShell.callsOf("start_recording")).toEqual([
      { includeSystemAudio: false, microphone: null, applicationWindow: "3a00007", trimSilence: true },
    ]);
  });

  it("shows the pending recordings and reopens one with Procesar", async () => {
    fakeShell.answer("pending_recordings", [pendingItem]);
    await mountScreen();
    expect(screen.getByText("Grabaciones sin procesar (1)")).toBeTruthy();
    fakeShell.answerOnce("read_recording", new ArrayBuffer(8));
    await click("Procesar");
    expect(screen.getByText("Grabación completada")).toBeTruthy();
    expect(screen.getByText("01:01")).toBeTruthy();
    expect(screen.queryByText(/Se dejaron fuera/)).toBeNull();
    expect(screen.queryByText(/Grabaciones sin procesar/)).toBeNull();
  });
});

describe("RecordScreen while recording", () => {
  it("shows the clock from the elapsed time and the limit from the kept audio", async () => {
    fakeShell.answer("audio_windows", [{ id: "3a00007", pid: 4100, title: "Llamada - Equipo" }]);
    await mountScreen();
    fireEvent.change(screen.getByLabelText("Ventana de la reunión"), { target: { value: "3a00007" } });
    fakeShell.answerOnce("start_recording", startReply);
    await click("Iniciar grabación");
    expect(screen.getByText("GRABANDO REUNIÓN")).toBeTruthy();
    expect(screen.getByText("Micrófono USB")).toBeTruthy();
    expect(screen.getByText("Audio de la aplicación")).toBeTruthy();

    await fakeShell.emit("recording-tick", { seconds: 5952.4, elapsedSeconds: 7300, microphoneLevel: 0.25, systemLevel: 0.5 });
    expect(screen.getByTestId("recording-clock").textContent).toBe("2:01:40");
    expect(screen.queryByTestId("limit-warning")).toBeNull();
    expect(screen.getByText("Capturando audio en directo. Haz clic en el botón para finalizar.")).toBeTruthy();
    expect(screen.getByText("25%")).toBeTruthy();
    expect(screen.getByText("50%")).toBeTruthy();

    await fakeShell.emit("recording-tick", { seconds: 5953, elapsedSeconds: 7301, microphoneLevel: 0, systemLevel: 0 });
    expect(screen.getByTestId("limit-warning").textContent).toMatch(/^Quedan 10:00 para llegar al máximo/);
  });

  it("a start refused with a warning records the microphone only and greys the system row", async () => {
    await mountScreen();
    fakeShell.answerOnce("start_recording", { ...startReply, warning: "No encontramos la salida de audio." });
    await click("Iniciar grabación");
    expect(screen.getByText("Grabando solo micrófono: No encontramos la salida de audio.")).toBeTruthy();
    expect(screen.getByText("Audio del sistema")).toBeTruthy();
    await fakeShell.emit("recording-tick", { seconds: 1, elapsedSeconds: 1, microphoneLevel: 0.5, systemLevel: 0.9 });
    expect(screen.queryByText("90%")).toBeNull();
  });

  it("a second press while the start is on its way is not sent", async () => {
    await mountScreen();
    const held = fakeShell.holdOnce("start_recording");
    fireEvent.click(button("Iniciar grabación"));
    fireEvent.click(button("Iniciar grabación"));
    await advance();
    expect(fakeShell.callsOf("start_recording")).toHaveLength(1);
    await held.resolve(startReply);
    expect(button("Detener grabación").disabled).toBe(false);
  });

  it("a notice with the settings flag offers the privacy settings; the close button dismisses it", async () => {
    fakeShell.answer("open_privacy_settings", () =>
      Promise.reject("Solo sabemos abrir los ajustes de privacidad en macOS."),
    );
    await mountScreen();
    await fakeShell.emit("recording-notice", {
      source: "microphone",
      device: null,
      message: "El micrófono dejó de responder.",
      kind: "warning",
      settings: true,
    });
    expect(screen.getByText("El micrófono dejó de responder.")).toBeTruthy();
    await click("Abrir Ajustes del sistema");
    expect(fakeShell.commands()).toContain("open_privacy_settings");
    await click("Descartar el aviso");
    expect(screen.queryByText("El micrófono dejó de responder.")).toBeNull();
  });
});

describe("RecordScreen with a held recording", () => {
  it.each([
    ["exactly the limit", maxUploadBytes, false],
    ["one byte over it", maxUploadBytes + 1, true],
  ])("a recording of %s: oversize %s", async (_, bytes, oversize) => {
    // Fifty real megabytes take seconds in the test DOM's Blob; the size is all the screen reads.
    vi.spyOn(Blob.prototype, "size", "get").mockReturnValue(bytes);
    await mountScreen();
    await recordAndStop();
    expect(screen.queryByTestId("oversize-box") !== null).toBe(oversize);
    expect(button("Generar acta con IA").disabled).toBe(oversize);
    expect(button("Descartar").disabled).toBe(false);
    expect(button("Guardar audio MP3 para usarlo después en la web").disabled).toBe(false);
  });

  it("shows the duration and the silence left out", async () => {
    await mountScreen();
    await recordAndStop();
    expect(screen.getByText("12:34")).toBeTruthy();
    expect(screen.getByText("Se dejaron fuera 00:42 de silencio.")).toBeTruthy();
  });

  it("Descartar deletes the held recording's files", async () => {
    await mountScreen();
    await recordAndStop();
    await click("Descartar");
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(button("Iniciar grabación")).toBeTruthy();
  });

  it("saving an MP3 copy disables the buttons while the dialog is open, then confirms", async () => {
    await mountScreen();
    await recordAndStop();
    const held = fakeShell.holdOnce("save_recording");
    await click("Guardar audio MP3 para usarlo después en la web");
    expect(button("Generar acta con IA").disabled).toBe(true);
    expect(button("Descartar").disabled).toBe(true);
    await held.resolve(true);
    expect(screen.getByRole("status").textContent).toBe(
      "Audio guardado como MP3. Puedes subirlo más tarde desde la app web para generar el acta.",
    );
    expect(button("Generar acta con IA").disabled).toBe(false);
  });
});

describe("RecordScreen generating", () => {
  it("an own generation shows its steps, saves the minute, deletes the recording and opens the minute", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "transcripcion" }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Comité\n\nAcuerdos" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const { onSaved, onOpenActa } = await mountScreen();
    await recordAndStop();
    fireEvent.change(screen.getByLabelText("Nombre de la reunión (opcional)"), { target: { value: "Comité" } });
    await click("Generar acta con IA");

    expect(screen.getByText("En cola de procesamiento...")).toBeTruthy();
    const stepStates = () =>
      [...screen.getByTestId("progress-card").querySelectorAll("li")].map((li) => li.getAttribute("data-step-state"));
    expect(stepStates()).toEqual(["current", "todo", "todo", "todo"]);
    await advance(2000);
    expect(screen.getByText("Transcribiendo el audio...")).toBeTruthy();
    expect(stepStates()).toEqual(["done", "current", "todo", "todo"]);
    expect(button("Cancelar")).toBeTruthy();

    await advance(2000);
    expect(screen.getByText("¡Acta generada con éxito!")).toBeTruthy();
    expect(fakeApi.requestsTo(createRoute)).toMatchObject([{ audioName: "Comité.mp3" }]);
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(onSaved).toHaveBeenCalledOnce();
    await click("Abrir acta en navegador");
    expect(onOpenActa).toHaveBeenCalledWith("acta-1");

    await click("Grabar otra reunión");
    expect(button("Iniciar grabación")).toBeTruthy();
    expect(fakeShell.callsOf("discard_recording")).toHaveLength(1);
  });

  it("an adopted job completes without a minute link and keeps the recording for the pending list", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "processing" }), existing: true }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Otra" }));
    const { onSaved } = await mountScreen();
    await recordAndStop();
    await click("Generar acta con IA");
    expect(screen.getByText(/Ya tenías una generación en curso/)).toBeTruthy();
    expect(button("Dejar de seguir")).toBeTruthy();
    await advance(2000);
    expect(screen.getByText("¡Acta generada con éxito!")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Abrir acta en navegador" })).toBeNull();
    expect(onSaved).toHaveBeenCalledOnce();

    fakeShell.answer("pending_recordings", [{ ...pendingItem, id: "18c2a-0" }]);
    await click("Grabar otra reunión");
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
    expect(screen.getByText("Grabaciones sin procesar (1)")).toBeTruthy();
  });

  it("Cancelar brings back the ready card with the same recording and name", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    await mountScreen();
    await recordAndStop();
    fireEvent.change(screen.getByLabelText("Nombre de la reunión (opcional)"), { target: { value: "Planificación" } });
    await click("Generar acta con IA");
    await click("Cancelar");
    expect(fakeApi.requestsTo("POST /api/generation-jobs/job-1/cancel")).toHaveLength(1);
    expect(screen.getByText("Grabación completada")).toBeTruthy();
    expect((screen.getByLabelText("Nombre de la reunión (opcional)") as HTMLInputElement).value).toBe("Planificación");
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
  });

  it("a failed job offers a new try from the held recording; starting over keeps its files", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "failed" }));
    fakeApi.once(createRoute, () => ({ job: job({ id: "job-2" }), existing: false }));
    fakeApi.on("GET /api/generation-jobs/job-2", () => job({ id: "job-2", status: "processing" }));
    await mountScreen();
    await recordAndStop();
    await click("Generar acta con IA");
    await advance(2000);
    expect(screen.getByText("No pudimos procesar el acta")).toBeTruthy();
    expect(screen.getByText("La generación no pudo completarse.")).toBeTruthy();
    expect(
      screen.getByText(
        "El archivo de audio sigue intacto en tu equipo. Puedes reintentar la generación sin volver a grabar.",
      ),
    ).toBeTruthy();
    expect(button("Guardar audio MP3")).toBeTruthy();
    await click("Reintentar");
    expect(fakeStorage.uploads).toHaveLength(2);
    expect(screen.getByTestId("progress-card")).toBeTruthy();
  });

  it("a failed save offers to retry only the save", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw new TypeError("Failed to fetch");
    });
    fakeApi.once(minuteRoute, () => ({ id: "acta-7" }));
    await mountScreen();
    await recordAndStop();
    await click("Generar acta con IA");
    expect(screen.getByText("Failed to fetch")).toBeTruthy();
    expect(screen.getByText(/solo faltó guardarla/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Reintentar" })).toBeNull();
    await click("Reintentar el guardado");
    expect(screen.getByText("¡Acta generada con éxito!")).toBeTruthy();
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
  });

  it("a mount that finds a recording and a running own job keeps recording; the job shows beside it", async () => {
    storeOwnJob("job-1", { recordingId: "17000-3" });
    fakeShell.answer("is_recording", true);
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "redaccion" }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Anterior" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-8" }));
    const { onSaved } = await mountScreen();
    await advance();
    expect(screen.getByText("Redactando el acta ejecutiva...")).toBeTruthy();
    expect(button("Detener grabación").disabled).toBe(false);
    expect(screen.getByText("GRABANDO REUNIÓN")).toBeTruthy();

    await advance(2000);
    expect(screen.getByText("¡Acta generada con éxito!")).toBeTruthy();
    expect(onSaved).toHaveBeenCalledOnce();
    // The minute replaces the recording it was made from, not the one running.
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "17000-3" }]);
    expect(fakeShell.callsOf("stop_recording")).toEqual([]);
    expect(button("Detener grabación")).toBeTruthy();
    expect(screen.queryByText(/^Detuvimos la grabación/)).toBeNull();
  });
});

describe("RecordScreen while a stored own job is looked up", () => {
  const lookupTitle = "Buscando la generación que tenías en curso...";

  it("says so and offers no start, through the retries, until the job is known", async () => {
    storeOwnJob("job-1");
    fakeShell.answer("pending_recordings", [pendingItem]);
    fakeApi.once(jobRoute, () => {
      throw new TypeError("Failed to fetch");
    });
    fakeApi.once(jobRoute, () => {
      throw new TypeError("Failed to fetch");
    });
    fakeApi.on(jobRoute, () => job({ status: "processing", phase: "transcripcion" }));
    await mountScreen();
    for (let retry = 0; retry < 2; retry++) {
      expect(screen.getByText(lookupTitle)).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Iniciar grabación" })).toBeNull();
      expect(screen.queryByText(/Grabaciones sin procesar/)).toBeNull();
      await advance(2000);
    }
    expect(screen.queryByText(lookupTitle)).toBeNull();
    expect(screen.getByText("Transcribiendo el audio...")).toBeTruthy();
    expect(fakeShell.callsOf("start_recording")).toEqual([]);
  });

  it("a stored job that is gone gives the start back", async () => {
    storeOwnJob("job-1");
    const lookup = deferredAnswer();
    fakeApi.once(jobRoute, () => lookup.promise);
    await mountScreen();
    expect(screen.getByText(lookupTitle)).toBeTruthy();
    lookup.reject(new ApiClientError("No encontramos esa generación.", 404, null));
    await advance();
    expect(screen.queryByText(lookupTitle)).toBeNull();
    expect(button("Iniciar grabación").disabled).toBe(false);
  });

  it("a re-attached recording stays on screen and running; a late answer stops nothing", async () => {
    storeOwnJob("job-1");
    fakeShell.answer("is_recording", true);
    const lookup = deferredAnswer();
    fakeApi.once(jobRoute, () => lookup.promise);
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    await mountScreen();
    expect(screen.getByText(lookupTitle)).toBeTruthy();
    expect(button("Detener grabación").disabled).toBe(false);
    lookup.resolve(job({ status: "processing" }));
    await advance(2000);
    expect(screen.getByText("Transcribiendo el audio...")).toBeTruthy();
    expect(button("Detener grabación")).toBeTruthy();
    expect(fakeShell.callsOf("stop_recording")).toEqual([]);

    fakeShell.answerOnce("stop_recording", stopReply);
    fakeShell.answerOnce("read_recording", new ArrayBuffer(4));
    await click("Detener grabación");
    expect(fakeShell.callsOf("stop_recording")).toHaveLength(1);
    expect(screen.getByText("Transcribiendo el audio...")).toBeTruthy();
  });
});

describe("RecordScreen, what the progress card promises", () => {
  const closeSentence = "El proceso continúa en la nube. Puedes cerrar esta ventana.";

  it("no close-window promise during the upload; once the job exists it shows; no Cancelar while saving", async () => {
    const upload = deferredAnswer();
    fakeStorage.uploadGate = upload.promise.then(() => {});
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    const save = deferredAnswer();
    fakeApi.once(minuteRoute, () => save.promise);
    const { onSaved } = await mountScreen();
    await recordAndStop();
    await click("Generar acta con IA");
    expect(screen.getByText("Subiendo la grabación...")).toBeTruthy();
    expect(screen.queryByText(closeSentence)).toBeNull();
    expect(button("Cancelar")).toBeTruthy();

    upload.resolve(undefined);
    await advance();
    expect(screen.getByText("En cola de procesamiento...")).toBeTruthy();
    expect(screen.getByText(closeSentence)).toBeTruthy();

    await advance(2000);
    expect(screen.getByText("Guardando el acta...")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancelar" })).toBeNull();
    save.resolve({ id: "acta-1" });
    await advance();
    expect(screen.getByText("¡Acta generada con éxito!")).toBeTruthy();
    expect(onSaved).toHaveBeenCalledOnce();
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
  });
});

describe("RecordScreen, the system's abilities", () => {
  const ableText = "Graba lo que reproduce el equipo, incluidas reuniones en navegadores y aplicaciones.";
  const unableText =
    "Este sistema no permite capturar el audio que reproduce el equipo. Se grabará únicamente tu micrófono.";

  it.each([
    ["pulse", ableText],
    ["none", unableText],
  ])("nothing is said about them until the backend answers (%s)", async (backend, text) => {
    const held = fakeShell.holdOnce("system_audio_backend");
    await mountScreen();
    expect(screen.getByText("Capturar audio del sistema", { selector: "p" })).toBeTruthy();
    expect(screen.queryByText(ableText)).toBeNull();
    expect(screen.queryByText(unableText)).toBeNull();
    await held.resolve(backend);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("RecordScreen, pending recordings with damaged lengths", () => {
  it.each([
    ["negative", -7.5],
    ["absurd", 1e300],
  ])("a %s length shows as unknown", async (_, seconds) => {
    fakeShell.answer("pending_recordings", [{ ...pendingItem, seconds }]);
    await mountScreen();
    expect(screen.getByText(/, --:--$/)).toBeTruthy();
  });
});
