import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClientError } from "../lib/apiClient";
import type { GenerationJob } from "./generationJob";
import { maxUploadBytes } from "./generationLimits";
import { generationOwner } from "./generationOwner";
import { fakeApi, fakeStorage } from "./testSupport/fakeServices";
import { useGeneration } from "./useGeneration";

vi.mock("../lib/backendClient", async () => (await import("./testSupport/fakeServices")).fakeBackendModule);
vi.mock("../lib/apiClient", async (original) => ({
  ...(await original<typeof import("../lib/apiClient")>()),
  ...(await import("./testSupport/fakeServices")).fakeApiModule,
}));

const createRoute = "POST /api/generation-jobs/audio";
const activeRoute = "GET /api/generation-jobs/active";
const jobRoute = "GET /api/generation-jobs/job-1";
const cancelRoute = "POST /api/generation-jobs/job-1/cancel";
const minuteRoute = "POST /api/actas";
const ownJobKey = "trelvik:own-generation-job";

const job = (fields: Partial<GenerationJob> = {}): GenerationJob => ({
  id: "job-1",
  status: "queued",
  kind: "audio",
  outputMode: "acta",
  phase: null,
  ...fields,
});
const recording = () => new Blob([new Uint8Array([0xff, 0xfb, 1, 2])], { type: "audio/mpeg" });
const networkDown = () => new TypeError("Failed to fetch");
const lostContactText =
  "Perdimos el contacto con el servidor. La generación puede haber seguido: revísala en la app web.";

/** Lets pending promises and due timers run, `ms` of fake time later. */
const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function mountGeneration() {
  const onSaved = vi.fn();
  const phases: string[] = [];
  const hook = renderHook(() => {
    const generation = useGeneration({ onSaved });
    if (phases.at(-1) !== generation.phase) phases.push(generation.phase);
    return generation;
  });
  await advance();
  return { ...hook, onSaved, phases };
}

beforeEach(() => {
  vi.useFakeTimers();
  generationOwner.clear();
  fakeStorage.reset();
  fakeApi.reset();
  fakeApi.on(activeRoute, () => ({ job: null }));
  fakeApi.on(cancelRoute, () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("useGeneration, an own job", () => {
  it("uploads, creates the job, follows it every 2 s and saves its minute", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "transcripcion" }));
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "redaccion" }));
    fakeApi.once(jobRoute, () =>
      job({ status: "completed", resultMarkdown: "\n# Sincronización semanal\n\nAcuerdos.\n", modelUsed: "m-1" }),
    );
    const minuteReply = deferred<unknown>();
    fakeApi.once(minuteRoute, () => minuteReply.promise);
    const uploadGate = deferred<void>();
    fakeStorage.uploadGate = uploadGate.promise;
    const { result, onSaved, phases } = await mountGeneration();

    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "  Reunión de equipo ");
    });
    await advance();
    expect(result.current.phase).toBe("uploading");
    uploadGate.resolve();
    await act(() => generating);
    expect(result.current.phase).toBe("queued");
    const [upload] = fakeStorage.uploads;
    expect(upload).toMatchObject({ bucket: "audio-uploads", contentType: "audio/mpeg", upsert: false, size: 4 });
    expect(upload.path).toMatch(/^audio-temp\/user-1\/\d{13}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.mp3$/);
    expect(fakeStorage.signed).toEqual([{ path: upload.path, seconds: 7200 }]);
    expect(fakeApi.requestsTo(createRoute)).toEqual([
      {
        groupId: null,
        audioUrl: `http://storage.test/sign/audio-uploads/${upload.path}?token=t`,
        storageType: "supabase",
        audioPath: upload.path,
        audioName: "Reunión de equipo.mp3",
        audioType: "audio/mpeg",
      },
    ]);
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");

    await advance(1999);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(0);
    await advance(1);
    expect(result.current.phase).toBe("transcribing");
    await advance(2000);
    expect(result.current.phase).toBe("processing");
    await advance(2000);
    expect(result.current.phase).toBe("saving");
    minuteReply.resolve({ id: "acta-9" });
    await advance();

    expect(phases).toEqual(["idle", "uploading", "queued", "transcribing", "processing", "saving", "completed"]);
    const [minute] = fakeApi.requestsTo(minuteRoute) as Record<string, unknown>[];
    expect(minute).toEqual({
      groupId: null,
      title: "Sincronización semanal",
      content: "# Sincronización semanal\n\nAcuerdos.",
      modelUsed: "m-1",
      generationJobId: "job-1",
    });
    expect(Object.keys(minute)).toEqual(["groupId", "title", "content", "modelUsed", "generationJobId"]);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-9");
    expect(localStorage.getItem(ownJobKey)).toBeNull();
    expect(fakeStorage.removed).toEqual([]);
    // Following ended: no more requests.
    await advance(10_000);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(3);
  });

  it.each([
    ["failed with a message", { status: "failed", errorMessage: "  Audio ilegible " }, "Audio ilegible"],
    ["failed without a message", { status: "failed", errorMessage: "  " }, "La generación no pudo completarse."],
    ["cancelled", { status: "cancelled" }, "Generación cancelada."],
    ["cancelled with a message", { status: "cancelled", errorMessage: "Cancelada por el administrador" }, "Cancelada por el administrador"],
    ["in an unknown status", { status: "archived" }, "La generación no pudo completarse."],
    ["completed without content", { status: "completed", resultMarkdown: " \n " }, "La generación terminó sin contenido."],
  ])("a job %s ends in its error and forgets the own job", async (_, fields, text) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job(fields));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "error", error: text, retrySave: null });
    expect(localStorage.getItem(ownJobKey)).toBeNull();
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it.each([
    ["its message", "Se agotó el tiempo de redacción", "Se agotó el tiempo de redacción"],
    [
      "the default notice",
      null,
      "El acta no llegó a redactarse. Guardamos la transcripción para que no pierdas la grabación.",
    ],
  ])("a failed job with a transcript saves it as the minute, with %s", async (_, errorMessage, notice) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "failed", errorMessage, resultMarkdown: "Transcripción: hola a todos." }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-2" }));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), "Comité"));
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "completed", notice, error: null });
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([
      { groupId: null, title: "Transcripción: hola a todos.", content: "Transcripción: hola a todos.", generationJobId: "job-1" },
    ]);
    expect(onSaved).toHaveBeenCalledWith("acta-2");
  });

  it("a failed save offers retrySave, which creates the minute from the same job", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw new ApiClientError("Error interno", 500, { error: "Error interno" });
    });
    fakeApi.once(minuteRoute, () => ({ id: "acta-3" }));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await advance();
    expect(result.current).toMatchObject({ phase: "error", error: "Error interno" });
    expect(result.current.retrySave).toBeTypeOf("function");
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");

    await act(async () => result.current.retrySave?.());
    await advance();
    expect(result.current).toMatchObject({ phase: "completed", retrySave: null });
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(2);
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    expect(fakeStorage.uploads).toHaveLength(1);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-3");
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });

  it("a save that fails without a message shows the fallback", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw new TypeError("");
    });
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await advance();
    expect(result.current.error).toBe("El acta se generó pero no pudimos guardarla.");
  });
});

describe("useGeneration, polling failures", () => {
  it("14 failed polls are forgiven by one answer; 15 in a row end with the last failure's text", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    let answered = 0;
    fakeApi.on(jobRoute, () => {
      answered += 1;
      if (answered === 15) return job({ status: "processing" });
      if (answered === 30) throw new ApiClientError("Servicio no disponible", 503, null);
      throw networkDown();
    });
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));

    await advance(14 * 2000);
    expect(answered).toBe(14);
    expect(result.current.phase).toBe("queued");
    await advance(2000);
    expect(result.current.phase).toBe("transcribing");

    await advance(14 * 2000);
    expect(answered).toBe(29);
    expect(result.current.phase).toBe("transcribing");
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "error", error: "Servicio no disponible" });
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");
    await advance(20_000);
    expect(answered).toBe(30);
  });

  it("a poll that fails without text for the 15th time shows the lost-contact text", async () => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.on(jobRoute, () => {
      throw new TypeError("");
    });
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await advance(15 * 2000);
    expect(result.current.error).toBe(
      "Perdimos el contacto con el servidor. La generación puede haber seguido: revísala en la app web.",
    );
  });
});

describe("useGeneration, failures before the job", () => {
  it.each([
    [
      "a recording over 50 MB",
      () => {},
      { size: maxUploadBytes + 1, type: "audio/mpeg" } as Blob,
      "La grabación supera los 50 MB que acepta el almacenamiento. Divide la reunión en partes más cortas.",
      { uploads: 0, removed: 0 },
    ],
    ["no signed-in user", () => (fakeStorage.user = null), recording(), "No autenticado", { uploads: 0, removed: 0 }],
    [
      "a storage error",
      () => (fakeStorage.uploadError = { message: "The object exceeded the maximum allowed size" }),
      recording(),
      "Error subiendo el audio: The object exceeded the maximum allowed size",
      { uploads: 1, removed: 0 },
    ],
    [
      "no signed link",
      () => (fakeStorage.signError = { message: "Object not found" }),
      recording(),
      "No se pudo preparar el audio para la generación.",
      { uploads: 1, removed: 1 },
    ],
    [
      "a refused job",
      () =>
        fakeApi.once(createRoute, () => {
          throw new ApiClientError("No te quedan horas en tu plan.", 402, { error: "No te quedan horas en tu plan." });
        }),
      recording(),
      "No te quedan horas en tu plan.",
      { uploads: 1, removed: 1 },
    ],
    [
      "an unreachable API",
      () =>
        fakeApi.once(createRoute, () => {
          throw networkDown();
        }),
      recording(),
      "No pudimos iniciar la generación del acta.",
      { uploads: 1, removed: 1 },
    ],
    [
      "a failure without text",
      () =>
        fakeApi.once(createRoute, () => {
          throw new Error("");
        }),
      recording(),
      "No pudimos iniciar la generación del acta.",
      { uploads: 1, removed: 1 },
    ],
  ])("%s", async (_, script, blob, text, counts) => {
    script();
    const { result } = await mountGeneration();
    await act(() => result.current.generate(blob, ""));
    expect(result.current).toMatchObject({ phase: "error", error: text });
    expect({ uploads: fakeStorage.uploads.length, removed: fakeStorage.removed.length }).toEqual(counts);
    expect(fakeStorage.objects.size).toBe(0);
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });
});

describe("useGeneration, cancel and reset", () => {
  it.each([
    ["cancel", "cancel" as const],
    ["reset", "reset" as const],
  ])("%s during the upload: the object is removed once uploaded and nothing more happens", async (_, operation) => {
    const gate = deferred<void>();
    fakeStorage.uploadGate = gate.promise;
    const { result } = await mountGeneration();
    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "");
    });
    await advance();
    act(() => result.current[operation]());
    expect(result.current.phase).toBe("idle");
    gate.resolve();
    await act(() => generating);
    await advance(5000);
    expect(fakeStorage.removed).toEqual([fakeStorage.uploads[0].path]);
    expect(fakeApi.requestsTo(createRoute)).toEqual([]);
    expect(result.current).toMatchObject({ phase: "idle", error: null });
  });

  it.each([
    ["a new job is cancelled on the server", false, { cancels: 1, removed: 0 }],
    ["an existing job's upload is removed", true, { cancels: 0, removed: 1 }],
  ])("cancel during the job creation: %s", async (_, existing, counts) => {
    const reply = deferred<unknown>();
    fakeApi.once(createRoute, () => reply.promise);
    const { result } = await mountGeneration();
    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "");
    });
    await advance();
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    act(() => result.current.cancel());
    reply.resolve({ job: job(), existing });
    await act(() => generating);
    await advance(5000);
    expect({ cancels: fakeApi.requestsTo(cancelRoute).length, removed: fakeStorage.removed.length }).toEqual(counts);
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
    expect(result.current).toMatchObject({ phase: "idle", adopted: false, notice: null });
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });

  it.each([
    ["cancel of an own active job cancels it on the server", "cancel" as const, false, 1],
    ["cancel of an adopted job only stops following it", "cancel" as const, true, 0],
    ["reset never cancels on the server", "reset" as const, false, 0],
  ])("%s", async (_, operation, existing, cancels) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing }));
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await advance(2000);
    expect(result.current.phase).toBe("transcribing");
    act(() => result.current[operation]());
    await advance(10_000);
    expect(fakeApi.requestsTo(cancelRoute)).toHaveLength(cancels);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(1);
    expect(result.current).toMatchObject({ phase: "idle", job: null, adopted: false });
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });
});

describe("useGeneration, a job already running", () => {
  it("existing: the upload is removed and the job followed; its end saves nothing", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ id: "job-1", status: "processing" }), existing: true }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Otra reunión" }));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), "Mía"));
    expect(result.current).toMatchObject({
      phase: "transcribing",
      adopted: true,
      notice:
        "Ya tenías una generación en curso, así que esperamos a que termine. Tu grabación sigue guardada en el equipo.",
    });
    expect(fakeStorage.removed).toEqual([fakeStorage.uploads[0].path]);
    expect(localStorage.getItem(ownJobKey)).toBeNull();
    await advance(2000);
    expect(result.current).toMatchObject({
      phase: "completed",
      notice: "Terminó la generación que tenías en curso. La encuentras en Mis actas.",
    });
    expect(onSaved).toHaveBeenCalledExactlyOnceWith(null);
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
  });
});

describe("useGeneration, resume at mount", () => {
  it("follows the stored own job and saves its minute", async () => {
    localStorage.setItem(ownJobKey, "job-1");
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "redaccion" }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "Sin título claro\n\nTexto" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-4" }));
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "processing", adopted: false });
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toMatchObject([{ title: "Sin título claro", generationJobId: "job-1" }]);
    expect(onSaved).toHaveBeenCalledWith("acta-4");
    expect(fakeApi.requestsTo(activeRoute)).toEqual([]);
  });

  it("a stored job that cannot be read is forgotten and the active job is followed instead", async () => {
    localStorage.setItem(ownJobKey, "job-gone");
    fakeApi.once("GET /api/generation-jobs/job-gone", () => {
      throw new ApiClientError("No encontrado", 404, null);
    });
    fakeApi.on(activeRoute, () => ({ job: job({ id: "job-1", status: "queued" }) }));
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Ajena" }));
    const { result, onSaved } = await mountGeneration();
    expect(localStorage.getItem(ownJobKey)).toBeNull();
    expect(result.current).toMatchObject({ phase: "queued", adopted: true });
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(onSaved).toHaveBeenCalledWith(null);
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
  });

  it.each([
    ["no active job", () => ({ job: null })],
    ["an active job that already ended", () => ({ job: job({ status: "completed" }) })],
    [
      "a failing look-up",
      () => {
        throw networkDown();
      },
    ],
  ])("%s: stays idle without an error", async (_, answer) => {
    fakeApi.on(activeRoute, answer);
    const { result } = await mountGeneration();
    await advance(5000);
    expect(result.current).toMatchObject({ phase: "idle", error: null, adopted: false });
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
  });

  it("a failed save followed by a remount saves the minute without the user", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw networkDown();
    });
    const first = await mountGeneration();
    await act(() => first.result.current.generate(recording(), "Comité"));
    await advance();
    expect(first.result.current.phase).toBe("error");
    first.unmount();

    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.once(minuteRoute, () => ({ id: "acta-5" }));
    const second = await mountGeneration();
    await advance();
    expect(second.result.current.phase).toBe("completed");
    expect(second.onSaved).toHaveBeenCalledWith("acta-5");
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });

  it("an unmount during the upload lets the job be created and stored, without polling", async () => {
    const gate = deferred<void>();
    fakeStorage.uploadGate = gate.promise;
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    const { result, unmount } = await mountGeneration();
    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "");
    });
    await advance();
    unmount();
    gate.resolve();
    await act(() => generating);
    await advance(10_000);
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");
    expect(fakeStorage.removed).toEqual([]);
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
  });
});

describe("useGeneration, a job the page created stays its own", () => {
  it.each([
    ["the same recording: its minute replaces it", true, { onSaved: "acta-1", adopted: false, notice: null }],
    [
      "another recording: the minute is saved, the recording is not replaced",
      false,
      { onSaved: null, adopted: true, notice: "Terminó la generación que tenías en curso. La encuentras en Mis actas." },
    ],
  ])("after 15 failed polls a retry meets it running, with %s", async (_, sameRecording, expected) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    let polls = 0;
    fakeApi.on(jobRoute, () => {
      polls += 1;
      if (polls <= 15) throw networkDown();
      return job({ status: "completed", resultMarkdown: "# Acta de la obra" });
    });
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const { result, onSaved } = await mountGeneration();
    const first = recording();
    await act(() => result.current.generate(first, "Obra"));
    await advance(15 * 2000);
    expect(result.current).toMatchObject({ phase: "error", error: lostContactText });
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");

    fakeApi.once(createRoute, () => ({ job: job({ status: "processing" }), existing: true }));
    await act(() => result.current.generate(sameRecording ? first : recording(), "Obra"));
    expect(result.current).toMatchObject({ phase: "transcribing", adopted: expected.adopted });
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");
    // The second upload is not needed: the job works on the first.
    expect(fakeStorage.removed).toEqual([fakeStorage.uploads[1].path]);
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "completed", notice: expected.notice });
    expect(fakeApi.requestsTo(minuteRoute)).toMatchObject([{ title: "Acta de la obra", generationJobId: "job-1" }]);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith(expected.onSaved);
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });

  it("a retry that meets another job forgets the held one, which ended unseen", async () => {
    localStorage.setItem(ownJobKey, "job-1");
    fakeApi.on(jobRoute, () => {
      throw networkDown();
    });
    const { result, onSaved } = await mountGeneration();
    fakeApi.once(createRoute, () => ({ job: job({ id: "job-2", status: "processing" }), existing: true }));
    fakeApi.on("GET /api/generation-jobs/job-2", () => job({ id: "job-2", status: "completed", resultMarkdown: "# Otra" }));
    await act(() => result.current.generate(recording(), ""));
    expect(result.current).toMatchObject({ phase: "transcribing", adopted: true });
    expect(localStorage.getItem(ownJobKey)).toBeNull();
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(onSaved).toHaveBeenCalledExactlyOnceWith(null);
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
  });
});

describe("useGeneration, a stored own job whose look-up fails at mount", () => {
  const timeout = () => new DOMException("signal timed out", "TimeoutError");
  it.each([
    ["the server says it does not exist (404)", () => new ApiClientError("No encontrado", 404, null), false],
    ["the network is down", networkDown, true],
    ["the request times out", timeout, true],
    ["the server fails (503)", () => new ApiClientError("La solicitud falló con estado 503", 503, null), true],
    ["the session is refused (401)", () => new ApiClientError("No autorizado", 401, null), true],
  ])("%s", async (_, failure, keeps) => {
    localStorage.setItem(ownJobKey, "job-1");
    fakeApi.once(jobRoute, () => {
      throw failure();
    });
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-7" }));
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "idle", error: null });
    expect(localStorage.getItem(ownJobKey)).toBe(keeps ? "job-1" : null);
    expect(fakeApi.requestsTo(activeRoute)).toHaveLength(keeps ? 0 : 1);

    await advance(2000);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(keeps ? 2 : 1);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(keeps ? 1 : 0);
    expect(result.current.phase).toBe(keeps ? "completed" : "idle");
    if (keeps) expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-7");
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });

  it("the failures at mount count toward the 15 that end the following", async () => {
    localStorage.setItem(ownJobKey, "job-1");
    fakeApi.on(jobRoute, () => {
      throw networkDown();
    });
    const { result } = await mountGeneration();
    await advance(13 * 2000);
    expect(result.current.phase).toBe("idle");
    await advance(2000);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(15);
    expect(result.current).toMatchObject({ phase: "error", error: lostContactText });
    expect(localStorage.getItem(ownJobKey)).toBe("job-1");
  });
});

describe("useGeneration, cancel while an answer is on its way", () => {
  const completedJob = () => job({ status: "completed", resultMarkdown: "# Acta" });
  it.each([
    [
      "the existing job's upload is being removed",
      (gate: Promise<unknown>) => {
        fakeApi.once(createRoute, () => ({ job: job({ status: "processing" }), existing: true }));
        fakeStorage.removeGate = gate.then(() => {});
      },
    ],
    [
      "the minute is being saved",
      (gate: Promise<unknown>) => {
        fakeApi.once(createRoute, () => ({ job: completedJob(), existing: false }));
        fakeApi.once(minuteRoute, () => gate.then(() => ({ id: "acta-8" })));
      },
    ],
    [
      "the minute's save is failing",
      (gate: Promise<unknown>) => {
        fakeApi.once(createRoute, () => ({ job: completedJob(), existing: false }));
        fakeApi.once(minuteRoute, () =>
          gate.then(() => {
            throw new ApiClientError("Error interno", 500, null);
          }),
        );
      },
    ],
  ])("%s: the answer lands on nothing", async (_, script) => {
    const gate = deferred<void>();
    script(gate.promise);
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    const { result, onSaved, phases } = await mountGeneration();
    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "");
    });
    await advance();
    expect(result.current.phase).not.toBe("idle");
    act(() => result.current.cancel());
    gate.resolve();
    await act(() => generating);
    await advance(10_000);
    expect(result.current).toMatchObject({ phase: "idle", adopted: false, notice: null, error: null, retrySave: null });
    expect(phases.at(-1)).toBe("idle");
    expect(phases.filter((p) => p === "idle")).toHaveLength(2);
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
    expect(onSaved).not.toHaveBeenCalled();
  });
});

describe("useGeneration, a new mount joins the work in flight", () => {
  it("a mount during the upload shows it and follows the job it creates: one upload, one job, one minute", async () => {
    const gate = deferred<void>();
    fakeStorage.uploadGate = gate.promise;
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "#" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-10" }));
    const first = await mountGeneration();
    act(() => void first.result.current.generate(recording(), "Comité de obra"));
    await advance();
    first.unmount();

    const second = await mountGeneration();
    expect(second.result.current.phase).toBe("uploading");
    gate.resolve();
    await advance();
    expect(second.result.current.phase).toBe("queued");
    await advance(2000);
    expect(second.result.current.phase).toBe("completed");
    expect(fakeStorage.uploads).toHaveLength(1);
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    // The meeting name typed before the tab switch still titles the minute.
    expect(fakeApi.requestsTo(minuteRoute)).toMatchObject([{ title: "Comité de obra" }]);
    expect(second.onSaved).toHaveBeenCalledExactlyOnceWith("acta-10");
    // Only the first mount looked for a running job; the second joined the upload instead.
    expect(fakeApi.requestsTo(activeRoute)).toHaveLength(1);
  });

  it("a mount during the save shows it and reports it: the minute is created once", async () => {
    const reply = deferred<unknown>();
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => reply.promise);
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-otra" }));
    const first = await mountGeneration();
    await act(() => first.result.current.generate(recording(), ""));
    expect(first.result.current.phase).toBe("saving");
    first.unmount();

    const second = await mountGeneration();
    expect(second.result.current.phase).toBe("saving");
    reply.resolve({ id: "acta-11" });
    await advance(5000);
    expect(second.result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
    expect(second.onSaved).toHaveBeenCalledExactlyOnceWith("acta-11");
    // The screen that started it still learns of it: its recording is replaced by the minute.
    expect(first.onSaved).toHaveBeenCalledExactlyOnceWith("acta-11");
    expect(localStorage.getItem(ownJobKey)).toBeNull();
  });
});
