import { describe, expect, it } from "vitest";
import { audioExtension } from "./audioUpload";
import { hasPartialResult, isJobActive, jobPhase, type GenerationJob } from "./generationJob";
import { createAudioJobRequest } from "./generationJobsApi";
import { maxRecordingSeconds, maxUploadBytes } from "./generationLimits";
import { titleFromMarkdown } from "./titleFromMarkdown";

const job = (fields: Partial<GenerationJob>): GenerationJob => ({
  id: "job-1",
  status: "processing",
  kind: "audio",
  outputMode: "acta",
  ...fields,
});

describe("limits", () => {
  it("the longest recording is the upload limit at 64 kbit/s", () => {
    expect(maxUploadBytes).toBe(52_428_800);
    expect(maxRecordingSeconds).toBe(6_553);
  });
});

describe("jobPhase", () => {
  it.each([
    ["queued", { status: "queued" }, "queued"],
    ["queued while drafting", { status: "queued", phase: "redaccion" }, "processing"],
    ["queued for a drafting retry", { status: "queued", phase: "redaccion-reintento" }, "processing"],
    ["processing audio", { status: "processing", phase: "transcripcion" }, "transcribing"],
    ["processing audio while drafting", { status: "processing", phase: "redaccion" }, "processing"],
    ["a transcript-only job, even while drafting", { status: "processing", outputMode: "transcripcion", phase: "redaccion" }, "transcribing"],
    ["a job not made from audio", { status: "processing", kind: "texto" }, "processing"],
  ])("%s", (_, fields, phase) => {
    expect(jobPhase(job(fields))).toBe(phase);
  });

  it.each([
    ["queued", true],
    ["processing", true],
    ["completed", false],
    ["failed", false],
    ["cancelled", false],
    ["paused", false],
  ])("status %s is active: %s", (status, active) => {
    expect(isJobActive(job({ status }))).toBe(active);
  });

  it.each([
    [{ status: "failed", resultMarkdown: "Transcripción" }, true],
    [{ status: "failed", resultMarkdown: "  \n " }, false],
    [{ status: "failed", resultMarkdown: null }, false],
    [{ status: "completed", resultMarkdown: "Acta" }, false],
  ])("partial result of %j: %s", (fields, partial) => {
    expect(hasPartialResult(job(fields))).toBe(partial);
  });
});

describe("titleFromMarkdown", () => {
  it.each([
    ["a level-one heading", "# Sincronización semanal\n\nTexto", "", "Sincronización semanal"],
    ["a level-one heading below a level-two one", "## Resumen\n\nAlgo\n\n# Comité de obra  \nMás", "", "Comité de obra"],
    ["a lone # takes the text below it", "#\n\n  Revisión trimestral\nresto", "", "Revisión trimestral"],
    ["no level-one heading: the first line without its #s", "\n\n### Puntos clave \n- a", "", "Puntos clave"],
    ["no heading at all", "Hoy se acordó el presupuesto.\nMás", "", "Hoy se acordó el presupuesto."],
    ["a first line of only #s gives the meeting name", "###\n", "Reunión de equipo", "Reunión de equipo"],
    ["…or the default without a name", "###\n", "", "Acta de reunión"],
    ["#Title without a space is not a heading", "#Titular\n# Real", "", "Real"],
  ])("%s", (_, markdown, name, title) => {
    expect(titleFromMarkdown(markdown, name)).toBe(title);
  });

  it("cuts a long heading to 500 code units", () => {
    const title = titleFromMarkdown(`# ${"á".repeat(700)}`, "");
    expect(title).toHaveLength(500);
  });
});

describe("audioExtension", () => {
  it.each([
    ["audio/mpeg", "mp3"],
    ["audio/mp3", "mp3"],
    ["audio/mp4", "m4a"],
    ["audio/ogg; codecs=opus", "ogg"],
    ["audio/webm", "webm"],
    ["", "webm"],
    ["audio/wav", "webm"],
  ])("%j → %s", (type, extension) => {
    expect(audioExtension(type)).toBe(extension);
  });
});

describe("createAudioJobRequest", () => {
  const upload = { audioUrl: "http://s/sign", storageType: "supabase" as const, audioPath: "audio-temp/u/1-x.mp3" };
  const mp3 = new Blob(["x"], { type: "audio/mpeg" });

  it.each([
    ["a name", "Reunión de equipo", mp3, "Reunión de equipo.mp3", "audio/mpeg"],
    ["a name that already ends in the extension", "grabacion.mp3", mp3, "grabacion.mp3", "audio/mpeg"],
    ["a name ending in the letters without the dot", "resumen-mp3", mp3, "resumen-mp3.mp3", "audio/mpeg"],
    ["no name", "   ", mp3, "Grabación de escritorio.mp3", "audio/mpeg"],
    ["a blob without a type", "", new Blob(["x"]), "Grabación de escritorio.webm", "audio/webm"],
  ])("%s", (_, name, blob, audioName, audioType) => {
    const request = createAudioJobRequest(upload, name, blob);
    expect(request).toEqual({ groupId: null, ...upload, audioName, audioType });
    expect(Object.keys(request)).toEqual(["groupId", "audioUrl", "storageType", "audioPath", "audioName", "audioType"]);
  });
});
