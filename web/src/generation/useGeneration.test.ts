import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClientError } from "../lib/apiClient";
import { UploadStalledError } from "../lib/stallWatchedFetch";
import type { GenerationJob } from "./generationJob";
import { maxUploadBytes } from "./generationLimits";
import { generationOwner } from "./generationOwner";
import { fakeShell } from "../recording/testSupport/fakeShell";
import { fakeApi, fakeStorage } from "./testSupport/fakeServices";
import { useGeneration } from "./useGeneration";

vi.mock("../lib/shell", async () => (await import("../recording/testSupport/fakeShell")).fakeShellModule);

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
const listRoute = "GET /api/actas?limit=50";
const ownJobKey = "trelvik:own-generation-job:user-1";

/** The own job stored for user-1 (null when none). */
const storedOwnJob = () => {
  const text = localStorage.getItem(ownJobKey);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};
const storedJobId = () => (storedOwnJob()?.jobId as string | null | undefined) ?? null;
/** What an earlier run of the page left stored for user-1. */
const storeOwnJob = (jobId: string | null, fields: Record<string, unknown> = {}) =>
  localStorage.setItem(
    ownJobKey,
    JSON.stringify({ jobId, audioPath: "audio-temp/user-1/1-a.mp3", recordingId: null, lookFirst: false, ...fields }),
  );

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

async function mountGeneration(userId = "user-1") {
  const onSaved = vi.fn();
  const phases: string[] = [];
  const hook = renderHook(() => {
    const generation = useGeneration({ userId, onSaved });
    if (phases.at(-1) !== generation.phase) phases.push(generation.phase);
    return generation;
  });
  await advance();
  return { ...hook, onSaved, phases };
}

beforeEach(() => {
  vi.useFakeTimers();
  generationOwner.clear();
  fakeShell.reset();
  fakeShell.answer("discard_recording", null);
  fakeStorage.reset();
  fakeApi.reset();
  fakeApi.on(activeRoute, () => ({ job: null }));
  fakeApi.on(cancelRoute, () => null);
  fakeApi.on(listRoute, () => []);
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
    expect(storedJobId()).toBe("job-1");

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
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-9", null);
    expect(storedOwnJob()).toBeNull();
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
    expect(storedOwnJob()).toBeNull();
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
    expect(onSaved).toHaveBeenCalledWith("acta-2", null);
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
    expect(storedJobId()).toBe("job-1");

    await act(async () => result.current.retrySave?.());
    await advance();
    expect(result.current).toMatchObject({ phase: "completed", retrySave: null });
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(2);
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    expect(fakeStorage.uploads).toHaveLength(1);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-3", null);
    expect(storedOwnJob()).toBeNull();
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
    expect(storedJobId()).toBe("job-1");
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
      "an upload that made no progress for a minute",
      () => (fakeStorage.uploadError = { message: "The upload made no progress for a minute.", originalError: new UploadStalledError() }),
      recording(),
      "La subida de la grabación lleva un minuto sin avanzar. Revisa tu conexión y pulsa Reintentar: la grabación sigue guardada en el equipo.",
      { uploads: 1, removed: 0 },
    ],
    [
      "an upload the storage never answered",
      () => (fakeStorage.uploadError = { message: "Failed to fetch", originalError: new TypeError("Failed to fetch") }),
      recording(),
      "Error subiendo el audio: no hubo respuesta del almacenamiento. Revisa tu conexión y pulsa Reintentar.",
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
  ])("%s", async (_, script, blob, text, counts) => {
    script();
    const { result } = await mountGeneration();
    await act(() => result.current.generate(blob, ""));
    expect(result.current).toMatchObject({ phase: "error", error: text });
    expect({ uploads: fakeStorage.uploads.length, removed: fakeStorage.removed.length }).toEqual(counts);
    expect(fakeStorage.objects.size).toBe(0);
    expect(storedOwnJob()).toBeNull();
  });
});

describe("useGeneration, a job creation whose reply never came", () => {
  it.each([
    ["the connection drops", networkDown, "No pudimos iniciar la generación del acta."],
    ["a failure without text", () => new Error(""), "No pudimos iniciar la generación del acta."],
  ])("%s: the upload and the stored creation stay, for a look-up to tell", async (_, failure, text) => {
    fakeApi.once(createRoute, () => {
      throw failure();
    });
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), "", "18c2a-0"));
    expect(result.current).toMatchObject({ phase: "error", error: text });
    expect(fakeStorage.removed).toEqual([]);
    expect(storedOwnJob()).toEqual({
      jobId: null,
      audioPath: fakeStorage.uploads[0].path,
      recordingId: "18c2a-0",
      lookFirst: false,
    });
  });

  it.each([
    ["the server made the job: it is followed as the page's own", true, { uploads: 1, jobs: 1, removed: 0 }],
    ["the server made nothing: the stale upload goes and a new one is sent", false, { uploads: 2, jobs: 2, removed: 1 }],
  ])("Reintentar after a lost creation reply looks for the job first; %s", async (_, made, counts) => {
    fakeApi.once(createRoute, () => {
      throw networkDown();
    });
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.on(activeRoute, () => ({ job: made ? job({ status: "processing" }) : null }));
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const { result, onSaved } = await mountGeneration();
    const held = recording();
    await act(() => result.current.generate(held, "", "18c2a-0"));
    expect(result.current.phase).toBe("error");
    await act(() => result.current.generate(held, "", "18c2a-0"));
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "completed", adopted: false, notice: null });
    expect({
      uploads: fakeStorage.uploads.length,
      jobs: fakeApi.requestsTo(createRoute).length,
      removed: fakeStorage.removed.length,
    }).toEqual(counts);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "18c2a-0");
  });

  it("the creation is stored before it is sent, with its upload and recording", async () => {
    const reply = deferred<unknown>();
    fakeApi.once(createRoute, () => reply.promise);
    const { result } = await mountGeneration();
    let generating!: Promise<void>;
    act(() => {
      generating = result.current.generate(recording(), "", "18c2a-0");
    });
    await advance();
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(1);
    expect(storedOwnJob()).toMatchObject({ jobId: null, audioPath: fakeStorage.uploads[0].path, recordingId: "18c2a-0" });
    reply.resolve({ job: job(), existing: false });
    await act(() => generating);
    expect(storedOwnJob()).toMatchObject({ jobId: "job-1", recordingId: "18c2a-0" });
  });

  it.each([
    ["the server names the same upload", (path: string) => path, true],
    ["the server does not say", () => undefined, true],
    ["the server names another upload", () => "audio-temp/user-1/otro.mp3", false],
  ])("a mount after a reload during the creation, with the job running: %s", async (_, audioPath, own) => {
    const path = "audio-temp/user-1/1-a.mp3";
    storeOwnJob(null, { audioPath: path, recordingId: "18c2a-0" });
    fakeApi.on(activeRoute, () => ({ job: job({ status: "processing", audioPath: audioPath(path) }) }));
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: own ? "transcribing" : "idle", adopted: false });
    await advance(2000);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(own ? 1 : 0);
    if (own) {
      expect(result.current).toMatchObject({ phase: "completed", notice: null });
      expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "18c2a-0");
      // Found without the creation's reply: its minute was looked for before it was made.
      expect(fakeApi.requestsTo(listRoute)).toHaveLength(1);
    } else {
      expect(fakeStorage.removed).toEqual([path]);
    }
    expect(storedOwnJob()).toBeNull();
  });

  it("a mount after a reload during the creation, with no job running: forgets it and removes the upload", async () => {
    storeOwnJob(null, { audioPath: "audio-temp/user-1/1-a.mp3", recordingId: "18c2a-0" });
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "idle", lookingUp: false, notice: null });
    expect(storedOwnJob()).toBeNull();
    expect(fakeStorage.removed).toEqual(["audio-temp/user-1/1-a.mp3"]);
    expect(onSaved).not.toHaveBeenCalled();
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
    expect(storedOwnJob()).toBeNull();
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
    expect(storedOwnJob()).toBeNull();
  });
});

describe("useGeneration, a job already running", () => {
  it.each([
    ["is listed", [{ id: "acta-otra", generationJobId: "job-1", createdAt: "2026-03-04T15:07:00Z" }], "Terminó la generación que tenías en curso. La encuentras en Mis actas."],
    ["is not listed", [{ id: "acta-vieja", generationJobId: "job-0", createdAt: "2026-03-04T15:07:00Z" }], "Terminó la generación que tenías en curso. Su acta la guarda la aplicación que la inició; si no aparece en Mis actas, revísala en la app web."],
  ])("existing: the upload is removed and the job followed; its end saves nothing, and its minute %s", async (_, list, doneNotice) => {
    fakeApi.once(createRoute, () => ({ job: job({ id: "job-1", status: "processing" }), existing: true }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Otra reunión" }));
    fakeApi.on(listRoute, () => list);
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), "Mía"));
    expect(result.current).toMatchObject({
      phase: "transcribing",
      adopted: true,
      notice:
        "Ya tenías una generación en curso, así que esperamos a que termine. Tu grabación sigue guardada en el equipo.",
    });
    expect(fakeStorage.removed).toEqual([fakeStorage.uploads[0].path]);
    expect(storedOwnJob()).toBeNull();
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "completed", notice: doneNotice });
    expect(onSaved).toHaveBeenCalledExactlyOnceWith(null, null);
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
  });
});

describe("useGeneration, resume at mount", () => {
  it("follows the stored own job and saves its minute", async () => {
    storeOwnJob("job-1");
    fakeApi.once(jobRoute, () => job({ status: "processing", phase: "redaccion" }));
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "Sin título claro\n\nTexto" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-4" }));
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "processing", adopted: false });
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toMatchObject([{ title: "Sin título claro", generationJobId: "job-1" }]);
    expect(onSaved).toHaveBeenCalledWith("acta-4", null);
    expect(fakeApi.requestsTo(activeRoute)).toEqual([]);
  });

  it("a stored job that cannot be read is forgotten and the active job is followed instead", async () => {
    storeOwnJob("job-gone");
    fakeApi.once("GET /api/generation-jobs/job-gone", () => {
      throw new ApiClientError("No encontrado", 404, null);
    });
    fakeApi.on(activeRoute, () => ({ job: job({ id: "job-1", status: "queued" }) }));
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Ajena" }));
    const { result, onSaved } = await mountGeneration();
    expect(storedOwnJob()).toBeNull();
    expect(result.current).toMatchObject({ phase: "queued", adopted: true });
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(onSaved).toHaveBeenCalledWith(null, null);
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
    expect(second.onSaved).toHaveBeenCalledWith("acta-5", null);
    expect(storedOwnJob()).toBeNull();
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
    expect(storedJobId()).toBe("job-1");
    expect(fakeStorage.removed).toEqual([]);
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
  });
});

describe("useGeneration, a retry after lost contact looks up the held job first", () => {
  const completed = () => job({ status: "completed", resultMarkdown: "# Acta de la obra" });
  const notFound = () => {
    throw new ApiClientError("No encontramos esa generación.", 404, null);
  };
  it.each([
    ["finished: its result is saved", completed, { phase: "completed", uploads: 1, jobs: 1, minutes: 1 }],
    ["finished with a transcript only: that is saved", () => job({ status: "failed", resultMarkdown: "Transcripción" }), { phase: "completed", uploads: 1, jobs: 1, minutes: 1 }],
    ["running: it is followed", () => job({ status: "processing" }), { phase: "transcribing", uploads: 1, jobs: 1, minutes: 0 }],
    ["failed: a new upload", () => job({ status: "failed" }), { phase: "queued", uploads: 2, jobs: 2, minutes: 0 }],
    ["cancelled: a new upload", () => job({ status: "cancelled" }), { phase: "queued", uploads: 2, jobs: 2, minutes: 0 }],
    ["gone: a new upload", notFound, { phase: "queued", uploads: 2, jobs: 2, minutes: 0 }],
    [
      "still unreachable: no new upload",
      () => {
        throw networkDown();
      },
      { phase: "error", uploads: 1, jobs: 1, minutes: 0 },
    ],
  ])("the held job %s", async (_, heldAnswer, expected) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.once(createRoute, () => ({ job: job({ id: "job-2" }), existing: false }));
    let polls = 0;
    fakeApi.on(jobRoute, () => {
      polls += 1;
      if (polls <= 15) throw networkDown();
      return heldAnswer();
    });
    fakeApi.on("GET /api/generation-jobs/job-2", () => job({ id: "job-2" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const { result } = await mountGeneration();
    const held = recording();
    await act(() => result.current.generate(held, "Obra", "18c2a-0"));
    await advance(15 * 2000);
    expect(result.current).toMatchObject({ phase: "error", error: lostContactText });
    expect(storedJobId()).toBe("job-1");

    await act(() => result.current.generate(held, "Obra", "18c2a-0"));
    await advance();
    expect(polls).toBe(16);
    expect(result.current).toMatchObject({ phase: expected.phase, adopted: false, lookingUp: false });
    expect(fakeStorage.uploads).toHaveLength(expected.uploads);
    expect(fakeApi.requestsTo(createRoute)).toHaveLength(expected.jobs);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(expected.minutes);
  });

  it("a held job of another recording is followed and saved; that recording is the one let go", async () => {
    storeOwnJob("job-1", { recordingId: "17000-3" });
    fakeApi.once(jobRoute, () => {
      throw networkDown();
    });
    fakeApi.once(jobRoute, () => job({ status: "processing" }));
    fakeApi.on(jobRoute, () => completed());
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    fakeShell.answer("discard_recording", null);
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), "Obra", "18c2a-0"));
    expect(result.current).toMatchObject({
      phase: "transcribing",
      notice:
        "Ya tenías una generación en curso, así que esperamos a que termine. Tu grabación sigue guardada en el equipo.",
    });
    await advance(2000);
    expect(result.current.phase).toBe("completed");
    expect(fakeStorage.uploads).toEqual([]);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "17000-3");
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "17000-3" }]);
  });
});

describe("useGeneration, the own job and its recording", () => {
  it.each([
    ["a tab switch", false],
    ["a restart of the program", true],
  ])("after %s during the job, the mount that saves its minute deletes the recording it came from", async (_, restart) => {
    fakeApi.once(createRoute, () => ({ job: job(), existing: false }));
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    const first = await mountGeneration();
    await act(() => first.result.current.generate(recording(), "", "18c2a-0"));
    first.unmount();
    if (restart) generationOwner.clear();

    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const second = await mountGeneration();
    await advance();
    expect(second.result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
    expect(second.onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "18c2a-0");
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(storedOwnJob()).toBeNull();
  });

  it("the own job belongs to its user: another account's mount neither reads nor forgets it", async () => {
    storeOwnJob("job-1", { recordingId: "18c2a-0" });
    fakeApi.on(jobRoute, () => {
      throw new ApiClientError("No encontramos esa generación.", 404, null);
    });
    const other = await mountGeneration("user-2");
    expect(other.result.current).toMatchObject({ phase: "idle", lookingUp: false, adopted: false });
    expect(fakeApi.requestsTo(jobRoute)).toEqual([]);
    other.unmount();
    expect(storedJobId()).toBe("job-1");

    fakeApi.reset();
    fakeApi.on(activeRoute, () => ({ job: null }));
    fakeApi.on(listRoute, () => []);
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-1" }));
    const back = await mountGeneration("user-1");
    await advance();
    expect(back.result.current).toMatchObject({ phase: "completed", notice: null });
    expect(back.onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "18c2a-0");
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
  });

  it("a job id kept by an earlier version is taken as the user's and its minute looked for first", async () => {
    localStorage.setItem("trelvik:own-generation-job", "job-1");
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(listRoute, () => [{ id: "acta-1", generationJobId: "job-1", createdAt: "2026-03-04T15:07:00Z" }]);
    const { result, onSaved } = await mountGeneration();
    await advance();
    expect(result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toEqual([]);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", null);
    expect(localStorage.length).toBe(0);
  });

  it("while the stored job is looked up, retries included, lookingUp holds; the answer ends it", async () => {
    storeOwnJob("job-1");
    fakeApi.once(jobRoute, () => {
      throw networkDown();
    });
    fakeApi.once(jobRoute, () => {
      throw networkDown();
    });
    fakeApi.on(jobRoute, () => job({ status: "processing" }));
    const { result } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "idle", lookingUp: true });
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "idle", lookingUp: true });
    await advance(2000);
    expect(result.current).toMatchObject({ phase: "transcribing", lookingUp: false });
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
    storeOwnJob("job-1");
    fakeApi.once(jobRoute, () => {
      throw failure();
    });
    fakeApi.once(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-7" }));
    const { result, onSaved } = await mountGeneration();
    expect(result.current).toMatchObject({ phase: "idle", error: null });
    expect(storedJobId()).toBe(keeps ? "job-1" : null);
    expect(fakeApi.requestsTo(activeRoute)).toHaveLength(keeps ? 0 : 1);

    await advance(2000);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(keeps ? 2 : 1);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(keeps ? 1 : 0);
    expect(result.current.phase).toBe(keeps ? "completed" : "idle");
    if (keeps) expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-7", null);
    expect(storedOwnJob()).toBeNull();
  });

  it("the failures at mount count toward the 15 that end the following", async () => {
    storeOwnJob("job-1");
    fakeApi.on(jobRoute, () => {
      throw networkDown();
    });
    const { result } = await mountGeneration();
    await advance(13 * 2000);
    expect(result.current.phase).toBe("idle");
    await advance(2000);
    expect(fakeApi.requestsTo(jobRoute)).toHaveLength(15);
    expect(result.current).toMatchObject({ phase: "error", error: lostContactText });
    expect(storedJobId()).toBe("job-1");
  });
});

describe("useGeneration, cancel while an answer is on its way", () => {
  it.each([
    [
      "the existing job's upload is being removed",
      (gate: Promise<unknown>) => {
        fakeApi.once(createRoute, () => ({ job: job({ status: "processing" }), existing: true }));
        fakeStorage.removeGate = gate.then(() => {});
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

describe("useGeneration, a save under way is never dropped", () => {
  it.each([
    ["saves", () => ({ id: "acta-8" }), { phase: "completed", error: null }],
    [
      "fails",
      () => {
        throw new ApiClientError("Error interno", 500, null);
      },
      { phase: "error", error: "Error interno" },
    ],
  ])("cancel while the save is on its way, which then %s: the save's outcome shows", async (_, answer, expected) => {
    const gate = deferred<void>();
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => gate.promise.then(answer));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), "", "18c2a-0"));
    expect(result.current.phase).toBe("saving");
    act(() => result.current.cancel());
    expect(result.current.phase).toBe("saving");
    gate.resolve();
    await advance();
    expect(result.current).toMatchObject(expected);
    expect(fakeApi.requestsTo(cancelRoute)).toEqual([]);
    if (expected.phase === "completed") {
      expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-8", "18c2a-0");
      expect(storedOwnJob()).toBeNull();
    } else {
      expect(result.current.retrySave).toBeTypeOf("function");
      expect(storedOwnJob()).toMatchObject({ jobId: "job-1", lookFirst: true });
    }
  });

  it.each([
    ["a retry in the same mount", false],
    ["a mount after a reload", true],
  ])("a save whose reply was lost after the minute was made: %s completes with that minute", async (_, remount) => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      // The server made the minute; its reply never arrived.
      fakeApi.on(listRoute, () => [{ id: "acta-1", generationJobId: "job-1", createdAt: "2026-03-04T15:07:00Z" }]);
      throw networkDown();
    });
    fakeApi.on(jobRoute, () => job({ status: "completed", resultMarkdown: "# Acta" }));
    fakeApi.on(minuteRoute, () => ({ id: "acta-doble" }));
    const first = await mountGeneration();
    await act(() => first.result.current.generate(recording(), "", "18c2a-0"));
    await advance();
    expect(first.result.current).toMatchObject({ phase: "error", error: "El acta se generó pero no pudimos guardarla." });
    let view = first;
    if (remount) {
      first.unmount();
      generationOwner.clear();
      view = await mountGeneration();
    } else {
      await act(async () => first.result.current.retrySave?.());
    }
    await advance();
    expect(view.result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
    expect(view.onSaved).toHaveBeenCalledExactlyOnceWith("acta-1", "18c2a-0");
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(storedOwnJob()).toBeNull();
  });

  it("a save after a lost reply whose minute is not listed creates it once", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw networkDown();
    });
    fakeApi.once(minuteRoute, () => ({ id: "acta-2" }));
    const { result, onSaved } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await act(async () => result.current.retrySave?.());
    await advance();
    expect(result.current.phase).toBe("completed");
    expect(fakeApi.requestsTo(listRoute)).toHaveLength(1);
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(2);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith("acta-2", null);
  });

  it("a retry whose look-up in the list fails does not create blindly", async () => {
    fakeApi.once(createRoute, () => ({ job: job({ status: "completed", resultMarkdown: "# Acta" }), existing: false }));
    fakeApi.once(minuteRoute, () => {
      throw networkDown();
    });
    fakeApi.on(listRoute, () => {
      throw new ApiClientError("Servicio no disponible", 503, null);
    });
    const { result } = await mountGeneration();
    await act(() => result.current.generate(recording(), ""));
    await act(async () => result.current.retrySave?.());
    await advance();
    expect(result.current).toMatchObject({ phase: "error", error: "Servicio no disponible" });
    expect(result.current.retrySave).toBeTypeOf("function");
    expect(fakeApi.requestsTo(minuteRoute)).toHaveLength(1);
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
    expect(second.onSaved).toHaveBeenCalledExactlyOnceWith("acta-10", null);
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
    expect(second.onSaved).toHaveBeenCalledExactlyOnceWith("acta-11", null);
    // The screen that started it still learns of it: its recording is replaced by the minute.
    expect(first.onSaved).toHaveBeenCalledExactlyOnceWith("acta-11", null);
    expect(storedOwnJob()).toBeNull();
  });
});
