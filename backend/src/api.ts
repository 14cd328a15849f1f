// The maker's web API on its own port: the account, generation jobs made from uploaded audio,
// and the minutes. Every route takes the bearer token of a sign-in session; errors are
// {error} bodies with a text fit to show.
import { z } from "zod";
import { BodyProblem, readJson } from "./http/body.ts";
import { sendJson } from "./http/reply.ts";
import { route, type RequestContext, type Route } from "./http/router.ts";
import type { Caller, Identity } from "./identity.ts";
import type { Jobs } from "./jobs.ts";
import { mp3DurationSeconds } from "./mp3Duration.ts";
import { decodeObjectName } from "./objectNames.ts";
import type { Scenario } from "./scenario.ts";
import type { Service } from "./service.ts";
import type { DataFolder } from "./store/dataFolder.ts";
import type { Minute } from "./store/records.ts";
import { maxObjectBytes } from "./storage.ts";
import { randomUUID } from "node:crypto";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

const jobNotFound = () => new ApiError(404, "No encontramos esa generación.");
const smallBody = 16 * 1024;
const minuteBody = 4 * 1024 * 1024;
const audioFetchTimeoutMs = 30_000;

const createAudioJobSchema = z
  .object({
    groupId: z.string().max(100).nullable(),
    audioUrl: z.string().max(8192),
    storageType: z.literal("supabase"),
    audioPath: z.string().min(1).max(1024),
    audioName: z.string().trim().min(1).max(500),
    audioType: z.string().min(1).max(200),
  })
  .strict();

const createMinuteSchema = z
  .object({
    groupId: z.string().max(100).nullable(),
    title: z.string().trim().min(1).max(500),
    content: z.string().trim().min(1),
    modelUsed: z.string().max(200).optional(),
    generationJobId: z.string().min(1).max(100),
  })
  .strict();

function parse<S extends z.ZodType>(schema: S, value: unknown): z.infer<S> {
  const checked = schema.safeParse(value);
  if (checked.success) return checked.data;
  const issue = checked.error.issues[0];
  const where = issue && issue.path.length > 0 ? `${issue.path.join(".")}: ` : "";
  throw new ApiError(400, `Solicitud no válida (${where}${issue?.message ?? "forma incorrecta"}).`);
}

function minuteJson(m: Minute) {
  return {
    id: m.id,
    title: m.title,
    content: m.content,
    modelUsed: m.modelUsed,
    source: m.source,
    groupId: m.groupId,
    generationJobId: m.generationJobId,
    createdAt: m.createdAt,
  };
}

export interface ApiDeps {
  data: DataFolder;
  identity: Identity;
  jobs: Jobs;
  scenario: Scenario;
  /** Origins of the storage service whose signed links the API fetches audio from. */
  storageOrigins: string[];
  /** Where the API itself reaches the storage service. */
  storageFetchOrigin: string;
  extraRoutes: Route[];
}

export function apiService(deps: ApiDeps): Service {
  const { data, identity, jobs, scenario } = deps;

  async function caller(ctx: RequestContext): Promise<Caller> {
    const who = await identity.authenticate(ctx.req.headers.authorization);
    if (who === "missing") throw new ApiError(401, "No autenticado");
    if (typeof who === "string") throw new ApiError(401, "Tu sesión no es válida o caducó. Vuelve a iniciar sesión.");
    return who;
  }

  async function me(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const override = scenario.planFor(user.email);
    const plan = override === undefined ? user.plan : override;
    sendJson(ctx.res, 200, { id: user.id, email: user.email, fullName: user.fullName, ...(plan === null ? {} : { plan }) });
  }

  async function active(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const job = jobs.active(user.id);
    sendJson(ctx.res, 200, { job: job ? jobs.view(job) : null });
  }

  /**
   * Only a signed link of this storage service to the caller's own upload is fetched: the API
   * never requests an address a client names freely.
   */
  function signedAudioUrl(audioUrl: string, audioPath: string, userId: string): URL {
    let url: URL;
    try {
      url = new URL(audioUrl);
    } catch {
      throw new ApiError(400, "audioUrl no es una dirección válida.");
    }
    const prefix = "/storage/v1/object/sign/audio-uploads/";
    const name = url.pathname.startsWith(prefix) ? decodeObjectName(url.pathname.slice(prefix.length)) : null;
    if (!deps.storageOrigins.includes(url.origin) || name === null)
      throw new ApiError(400, "audioUrl debe ser un enlace firmado del almacenamiento de audio.");
    if (name !== audioPath || !audioPath.startsWith(`audio-temp/${userId}/`))
      throw new ApiError(400, "audioUrl y audioPath no señalan un audio tuyo.");
    return new URL(`${url.pathname}${url.search}`, deps.storageFetchOrigin);
  }

  async function fetchAudio(url: URL): Promise<Uint8Array> {
    let response: Response;
    try {
      response = await fetch(url, { signal: AbortSignal.timeout(audioFetchTimeoutMs) });
    } catch (error) {
      throw new ApiError(502, `No pudimos descargar el audio: ${(error as Error).message}`);
    }
    if (response.status !== 200) {
      await response.body?.cancel();
      throw new ApiError(422, `No pudimos descargar el audio (el almacenamiento respondió ${response.status}).`);
    }
    const declared = Number(response.headers.get("content-length") ?? "0");
    if (declared > maxObjectBytes) {
      await response.body?.cancel();
      throw new ApiError(413, "El audio supera los 50 MB.");
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > maxObjectBytes) throw new ApiError(413, "El audio supera los 50 MB.");
    return bytes;
  }

  async function createAudio(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const body = parse(createAudioJobSchema, await readJson(ctx.req, smallBody, ctx.record));
    const running = jobs.active(user.id);
    if (running) {
      sendJson(ctx.res, 200, { job: jobs.view(running), existing: true });
      return;
    }
    const url = signedAudioUrl(body.audioUrl, body.audioPath, user.id);
    const audio = await fetchAudio(url);
    const duration = mp3DurationSeconds(audio);
    if (duration === null) throw new ApiError(422, "El archivo no es audio MP3: no podemos generar el acta.");
    const job = jobs.create(
      { userId: user.id, audioName: body.audioName, audioPath: body.audioPath, audioType: body.audioType, durationSeconds: duration },
      scenario.takeJobScript(),
    );
    sendJson(ctx.res, 200, { job: jobs.view(job), existing: scenario.takeExistingNext() });
  }

  async function getJob(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const job = jobs.find(user.id, decodeURIComponent(ctx.params[0]!));
    if (!job) throw jobNotFound();
    sendJson(ctx.res, 200, jobs.view(job));
  }

  async function cancelJob(ctx: RequestContext) {
    const { user } = await caller(ctx);
    await readJson(ctx.req, smallBody, ctx.record);
    const job = jobs.find(user.id, decodeURIComponent(ctx.params[0]!));
    if (!job) throw jobNotFound();
    sendJson(ctx.res, 200, { job: jobs.view(jobs.cancel(job)) });
  }

  async function listMinutes(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const text = ctx.url.searchParams.get("limit") ?? "50";
    const limit = Number(text);
    if (!/^\d+$/.test(text) || limit < 1 || limit > 100) throw new ApiError(400, "limit debe ser un número entero de 1 a 100.");
    const own = data.minutes.value.minutes.filter((m) => m.userId === user.id);
    const newestFirst = own
      .map((m, i) => ({ m, i }))
      .sort((a, b) => b.m.createdAt.localeCompare(a.m.createdAt) || b.i - a.i)
      .map(({ m }) => m);
    sendJson(ctx.res, 200, newestFirst.slice(0, limit).map(minuteJson));
  }

  /** The minute already made from the caller's job, unless a test turned the check off. */
  function minuteOfJob(userId: string, jobId: string): Minute | undefined {
    if (!scenario.dedupesMinutes()) return undefined;
    return data.minutes.value.minutes.find((m) => m.userId === userId && m.generationJobId === jobId);
  }

  async function createMinute(ctx: RequestContext) {
    const { user } = await caller(ctx);
    const body = parse(createMinuteSchema, await readJson(ctx.req, minuteBody, ctx.record));
    if (!jobs.find(user.id, body.generationJobId)) throw jobNotFound();
    // A repeat of a creation whose reply was lost: one job makes one minute.
    const made = minuteOfJob(user.id, body.generationJobId);
    if (made) {
      sendJson(ctx.res, 200, minuteJson(made));
      return;
    }
    const minute: Minute = {
      id: randomUUID(),
      userId: user.id,
      groupId: body.groupId,
      title: body.title,
      content: body.content,
      modelUsed: body.modelUsed ?? null,
      source: "web_audio",
      generationJobId: body.generationJobId,
      createdAt: new Date().toISOString(),
    };
    data.minutes.update((d) => {
      d.minutes.push(minute);
    });
    sendJson(ctx.res, 201, minuteJson(minute));
  }

  return {
    prefix: "/",
    routes: [
      route("GET", /^\/api\/me$/, me),
      route("GET", /^\/api\/generation-jobs\/active$/, active),
      route("POST", /^\/api\/generation-jobs\/audio$/, createAudio),
      route("GET", /^\/api\/generation-jobs\/([^/]+)$/, getJob),
      route("POST", /^\/api\/generation-jobs\/([^/]+)\/cancel$/, cancelJob),
      route("GET", /^\/api\/actas$/, listMinutes),
      route("POST", /^\/api\/actas$/, createMinute),
      ...deps.extraRoutes,
    ],
    fail(ctx, error) {
      let e = error;
      if (error instanceof BodyProblem)
        e = new ApiError(error.kind === "too_large" ? 413 : 400, error.kind === "too_large" ? "La solicitud es demasiado grande." : "El cuerpo de la solicitud no es JSON válido.");
      if (error instanceof URIError) e = new ApiError(400, "La dirección no es válida.");
      if (!(e instanceof ApiError)) throw error;
      sendJson(ctx.res, e.status, { error: e.message });
    },
    notFound(ctx) {
      sendJson(ctx.res, 404, { error: "No encontrado" });
    },
  };
}
