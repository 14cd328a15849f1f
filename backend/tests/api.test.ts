// The maker's API with real uploads: a job from a real MP3 through its clock, the running-job
// rule, other users' jobs, the minutes, and the test scenarios.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { SupabaseClient } from "@supabase/supabase-js";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { anonKey, demo, pause, runToEnd, startBackend, waitFor, type Backend } from "./harness.ts";
import { makeAudio } from "./media.ts";

let b: Backend;
let mp3: Buffer;
before(async () => {
  mp3 = makeAudio(3);
  b = await startBackend({ env: { TRELVIK_BACKEND_STEP_MS: "150" } });
});
after(() => b.stop());

interface Job {
  id: string;
  status: string;
  phase: string | null;
  kind: string;
  outputMode: string;
  resultMarkdown: string | null;
  modelUsed: string | null;
  errorMessage: string | null;
  durationSeconds: number;
}

interface User {
  client: SupabaseClient;
  id: string;
  token: string;
  /** The server the user signed in to. */
  on: Backend;
}

async function signIn(email: string, on = b): Promise<User> {
  const client = on.client();
  const { data, error } = await client.auth.signInWithPassword({ email, password: demo.password });
  assert.equal(error, null);
  return { client, id: data.user!.id, token: data.session!.access_token, on };
}

async function api(user: User | null, path: string, body?: unknown) {
  const res = await fetch(`${(user?.on ?? b).webUrl}${path}`, {
    method: body === undefined ? "GET" : "POST",
    headers: { ...(user ? { authorization: `Bearer ${user.token}` } : {}), "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: (await res.json()) as any };
}

/** Uploads audio as the page does and answers the job-creation request body. */
async function uploaded(user: User, bytes: Buffer, name = "Reunión semanal") {
  const path = `audio-temp/${user.id}/${Date.now()}-${Math.random().toString(36).slice(2)}.mp3`;
  const up = await user.client.storage.from("audio-uploads").upload(path, new Blob([new Uint8Array(bytes)], { type: "audio/mpeg" }), { contentType: "audio/mpeg", upsert: false });
  assert.equal(up.error, null);
  const signed = await user.client.storage.from("audio-uploads").createSignedUrl(path, 7200);
  return { groupId: null, audioUrl: signed.data!.signedUrl, storageType: "supabase", audioPath: path, audioName: `${name}.mp3`, audioType: "audio/mpeg" };
}

/** Polls the job until it is no longer queued or processing; answers every state seen. */
async function follow(user: User, id: string): Promise<Job[]> {
  const seen: Job[] = [];
  const deadline = Date.now() + 20_000;
  for (;;) {
    const { status, body } = await api(user, `/api/generation-jobs/${id}`);
    assert.equal(status, 200);
    seen.push(body);
    if (body.status !== "queued" && body.status !== "processing") return seen;
    assert.ok(Date.now() < deadline, `job ${id} still ${body.status} after 20 s`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** A job of `user` made from an upload and followed to its end. */
async function finishedJob(user: User): Promise<Job> {
  const job = (await api(user, "/api/generation-jobs/audio", await uploaded(user, mp3))).body.job as Job;
  return (await follow(user, job.id)).at(-1)!;
}

describe("jobs", () => {
  it("makes minutes from a real MP3 through queued, transcription and drafting", async () => {
    const user = await signIn(demo.email);
    const request = await uploaded(user, mp3);
    const created = await api(user, "/api/generation-jobs/audio", request);
    assert.equal(created.status, 200);
    assert.equal(created.body.existing, false);
    assert.equal(created.body.job.audioPath, request.audioPath);
    assert.equal(created.body.job.status, "queued");
    assert.equal(created.body.job.kind, "audio");

    const active = await api(user, "/api/generation-jobs/active");
    assert.equal(active.body.job?.id, created.body.job.id);

    const seen = await follow(user, created.body.job.id);
    const order = [...new Set(seen.map((j) => `${j.status}/${j.phase ?? ""}`))];
    const expected = ["queued/", "processing/transcripcion", "processing/diarizacion", "processing/redaccion", "completed/"];
    assert.deepEqual(order.filter((s) => !expected.includes(s)), [], `unexpected states ${order}`);
    assert.deepEqual(order, expected.filter((s) => order.includes(s)), "states in order");
    assert.ok(order.includes("processing/redaccion") && order.at(-1) === "completed/");

    const done = seen.at(-1)!;
    assert.ok(Math.abs(done.durationSeconds - 3) < 0.1, `duration ${done.durationSeconds}`);
    assert.match(done.resultMarkdown!, /^# Reunión semanal\n/);
    assert.match(done.resultMarkdown!, /0 min 3 s/);
    assert.equal(done.modelUsed, "trelvik-local-acta-1");
    assert.equal((await api(user, "/api/generation-jobs/active")).body.job, null);

    const minute = await api(user, "/api/actas", {
      groupId: null,
      title: "Reunión semanal",
      content: done.resultMarkdown!.trim(),
      modelUsed: done.modelUsed,
      generationJobId: done.id,
    });
    assert.equal(minute.status, 201);
    assert.equal(minute.body.source, "web_audio");
    assert.ok(minute.body.id && minute.body.createdAt);
  });

  it("answers the running job as existing, hides other users' jobs, and cancels", async () => {
    await b.control("/__control/scenario", { nextJob: { stepMs: 60_000 } });
    const user = await signIn("lite@trelvik.local");
    const first = await api(user, "/api/generation-jobs/audio", await uploaded(user, mp3));
    const second = await api(user, "/api/generation-jobs/audio", await uploaded(user, mp3));
    assert.equal(second.body.existing, true);
    assert.equal(second.body.job.id, first.body.job.id);

    const stranger = await signIn("enterprise@trelvik.local");
    assert.equal((await api(stranger, `/api/generation-jobs/${first.body.job.id}`)).status, 404);
    assert.equal((await api(stranger, `/api/generation-jobs/${first.body.job.id}/cancel`, {})).status, 404);
    assert.equal((await api(stranger, "/api/generation-jobs/active")).body.job, null);
    const theirs = await api(stranger, "/api/actas", { groupId: null, title: "x", content: "y", generationJobId: first.body.job.id });
    assert.equal(theirs.status, 404, "a minute needs one of the caller's own jobs");

    const cancelled = await api(user, `/api/generation-jobs/${first.body.job.id}/cancel`, {});
    assert.equal(cancelled.body.job.status, "cancelled");
    assert.equal((await api(user, `/api/generation-jobs/${first.body.job.id}`)).body.status, "cancelled");
    assert.equal((await api(user, "/api/generation-jobs/active")).body.job, null);
  });

  it("refuses audio that is not MP3 and links that are not the caller's signed upload", async () => {
    const user = await signIn(demo.email);
    const wav = await api(user, "/api/generation-jobs/audio", await uploaded(user, makeAudio(1, "wav")));
    assert.equal(wav.status, 422);
    assert.match(wav.body.error, /MP3/);
    const good = await uploaded(user, mp3);
    const other = await signIn("free@trelvik.local");
    const cases: [string, Record<string, unknown>, User][] = [
      ["another host", { ...good, audioUrl: "http://127.0.0.1:9/storage/v1/object/sign/audio-uploads/x" }, user],
      ["another path", { ...good, audioPath: `audio-temp/${user.id}/other.mp3` }, user],
      ["another user's upload", good, other],
      ["not a URL", { ...good, audioUrl: "::" }, user],
    ];
    for (const [what, body, who] of cases) assert.equal((await api(who, "/api/generation-jobs/audio", body)).status, 400, what);
  });
});

describe("minutes", () => {
  it("lists the caller's minutes newest first, at most limit", async () => {
    const user = await signIn("enterprise@trelvik.local");
    for (const title of ["Primera", "Segunda", "Tercera"]) {
      const job = await finishedJob(user);
      assert.equal((await api(user, "/api/actas", { groupId: null, title, content: `# ${title}`, generationJobId: job.id })).status, 201);
    }
    const list = await api(user, "/api/actas?limit=2");
    assert.deepEqual(list.body.map((m: { title: string }) => m.title), ["Tercera", "Segunda"]);
    assert.equal(list.body[0].modelUsed, null, "no model given, none kept");
    assert.equal((await api(user, "/api/actas?limit=0")).status, 400);
    assert.equal((await api(await signIn("free@trelvik.local"), "/api/actas?limit=50")).body.length, 0);
  });
});

describe("scenarios", () => {
  const ends: [string, Record<string, unknown>, (j: Job) => void][] = [
    ["failed with a transcript", { status: "failed", errorMessage: "Sin créditos", partial: true }, (j) => {
      assert.equal(j.errorMessage, "Sin créditos");
      assert.match(j.resultMarkdown!, /^Transcripción/);
    }],
    ["failed without a result", { status: "failed" }, (j) => assert.equal(j.resultMarkdown, null)],
    ["cancelled", { status: "cancelled" }, (j) => assert.equal(j.errorMessage, null)],
    ["completed empty", { status: "completed", resultMarkdown: "" }, (j) => assert.equal(j.resultMarkdown, "")],
  ];
  for (const [what, end, check] of ends)
    it(`ends the next job as scripted: ${what}`, async () => {
      const user = await signIn("free@trelvik.local");
      await b.control("/__control/scenario", { nextJob: { steps: [{ status: "queued", phase: "redaccion" }], end, outputMode: "transcripcion" } });
      const job = (await api(user, "/api/generation-jobs/audio", await uploaded(user, mp3))).body.job as Job;
      assert.deepEqual([job.status, job.phase, job.outputMode], ["queued", "redaccion", "transcripcion"]);
      const last = (await follow(user, job.id)).at(-1)!;
      assert.equal(last.status, end.status);
      check(last);
    });

  it("fails or hangs the next requests to a route, then answers again", async () => {
    const user = await signIn(demo.email);
    await b.control("/__control/scenario", {
      faults: [
        { method: "GET", path: "/api/me", count: 2, status: 503, body: { error: "Mantenimiento" } },
        { path: "/api/actas", hang: true },
      ],
    });
    for (let i = 0; i < 2; i++) assert.deepEqual(await api(user, "/api/me"), { status: 503, body: { error: "Mantenimiento" } });
    assert.equal((await api(user, "/api/me")).body.plan, "pro");
    const hung = fetch(`${b.webUrl}/api/actas?limit=5`, { headers: { authorization: `Bearer ${user.token}` }, signal: AbortSignal.timeout(300) });
    await assert.rejects(hung, /TimeoutError|aborted/);
    assert.equal((await api(user, "/api/actas?limit=5")).status, 200);
  });

  it("sets plans, answers existing once, and logs what the clients sent", async () => {
    const user = await signIn("lite@trelvik.local");
    await b.control("/__control/reset-requests", {});
    await b.control("/__control/scenario", { plan: { email: "lite@trelvik.local", plan: "platinum" } });
    assert.equal((await api(user, "/api/me")).body.plan, "platinum");
    await b.control("/__control/scenario", { plan: { email: "lite@trelvik.local", plan: null } });
    assert.equal("plan" in (await api(user, "/api/me")).body, false);

    await b.control("/__control/scenario", { existingNext: true });
    const body = await uploaded(user, mp3);
    const created = await api(user, "/api/generation-jobs/audio", body);
    assert.equal(created.body.existing, true);

    const log = (await b.control("/__control/requests")) as { service: string; method: string; path: string; headers: Record<string, string>; body: unknown }[];
    const create = log.find((r) => r.path === "/api/generation-jobs/audio");
    assert.deepEqual(create?.body, body);
    assert.equal(create?.headers.authorization, `Bearer ${user.token}`);
    const upload = log.find((r) => r.service === "auth" && r.method === "POST" && r.path.startsWith("/storage/v1/object/audio-uploads/"));
    assert.ok(upload, "the upload is listed");
    assert.ok(log.every((r) => !r.path.startsWith("/__control")));
    await b.control("/__control/scenario", { clear: true });
  });
});

describe("replies held or lost after the request was handled", () => {
  function send(user: User, method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
    return fetch(`${b.webUrl}${path}`, {
      method,
      headers: { authorization: `Bearer ${user.token}`, "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
  }
  const minuteOf = (job: Job, title = "Acta") => ({ groupId: null, title, content: job.resultMarkdown!.trim(), generationJobId: job.id });
  const minutesOf = async (user: User) => (await api(user, "/api/actas?limit=100")).body as { id: string; generationJobId: string }[];
  const held = async () => (await b.control("/__control/held-replies")) as { service: string; method: string; path: string }[];
  const reset = (error: Error) => (error.cause as NodeJS.ErrnoException | undefined)?.code === "ECONNRESET";
  afterEach(() => b.control("/__control/scenario", { clear: true }));

  interface DropCase {
    what: string;
    /** The request, and a check that the server acted on it although the client got no reply. */
    prepare(user: User): Promise<{ method: string; path: string; body?: unknown; acted: () => Promise<void> }>;
  }
  const drops: DropCase[] = [
    {
      what: "a minute's creation",
      async prepare(user) {
        const job = await finishedJob(user);
        return {
          method: "POST",
          path: "/api/actas",
          body: minuteOf(job),
          acted: async () => assert.deepEqual((await minutesOf(user)).filter((m) => m.generationJobId === job.id).length, 1),
        };
      },
    },
    {
      what: "a job's creation",
      async prepare(user) {
        await b.control("/__control/scenario", { nextJob: { stepMs: 60_000 } });
        const body = await uploaded(user, mp3, "Creación perdida");
        return {
          method: "POST",
          path: "/api/generation-jobs/audio",
          body,
          acted: async () => {
            const running = (await api(user, "/api/generation-jobs/active")).body.job as Job;
            assert.equal((running as unknown as { audioName: string }).audioName, "Creación perdida.mp3");
            await api(user, `/api/generation-jobs/${running.id}/cancel`, {});
          },
        };
      },
    },
    {
      what: "a job's status",
      async prepare(user) {
        const job = await finishedJob(user);
        const path = `/api/generation-jobs/${job.id}`;
        return { method: "GET", path, acted: async () => assert.equal((await api(user, path)).body.status, "completed") };
      },
    },
  ];
  for (const c of drops)
    it(`resets the connection after handling ${c.what}`, async () => {
      const user = await signIn("free@trelvik.local");
      const request = await c.prepare(user);
      await b.control("/__control/scenario", { replyFaults: [{ method: request.method, path: request.path, reply: "drop" }] });
      await assert.rejects(send(user, request.method, request.path, request.body), reset);
      await request.acted();
      assert.deepEqual(await held(), []);
      });

  it("drops only the counted requests that match, on either port", async () => {
    const user = await signIn(demo.email);
    await b.control("/__control/scenario", {
      replyFaults: [
        { method: "GET", path: "/api/m*", count: 2, reply: "drop" },
        { path: "/auth/v1/user", reply: "drop" },
      ],
    });
    assert.equal((await api(user, "/api/actas?limit=1")).status, 200);
    assert.equal((await api(user, "/api/me", {})).status, 404, "another method goes through");
    for (let i = 0; i < 2; i++) await assert.rejects(send(user, "GET", "/api/me"), reset);
    assert.equal((await api(user, "/api/me")).body.email, demo.email);
    const auth = { apikey: anonKey, authorization: `Bearer ${user.token}` };
    await assert.rejects(fetch(`${b.authUrl}/auth/v1/user`, { headers: auth }), reset);
    assert.equal((await fetch(`${b.authUrl}/auth/v1/user`, { headers: auth })).status, 200);
  });

  it("holds a handled reply until it is released, answered or reset", async () => {
    const user = await signIn("lite@trelvik.local");
    const job = await finishedJob(user);
    await b.control("/__control/scenario", { replyFaults: [{ method: "POST", path: "/api/actas", count: 2, reply: "hold" }] });
    const first = send(user, "POST", "/api/actas", minuteOf(job));
    const listed = await waitFor(async () => (await held()).length === 1 && (await minutesOf(user)).find((m) => m.generationJobId === job.id));
    assert.deepEqual(
      (await held()).map(({ service, method, path }) => ({ service, method, path })),
      [{ service: "web", method: "POST", path: "/api/actas" }],
    );
    assert.equal(await Promise.race([first.then(() => "answered"), pause(300).then(() => "held")]), "held");
    assert.deepEqual(await b.control("/__control/release-replies", { path: "/api/me" }), { released: 0 });
    assert.deepEqual(await b.control("/__control/release-replies", { path: "/api/actas" }), { released: 1 });
    const answer = await first;
    assert.equal(answer.status, 201);
    assert.equal(((await answer.json()) as { id: string }).id, listed.id);

    await b.control("/__control/scenario", { minuteDedupe: false });
    const second = assert.rejects(send(user, "POST", "/api/actas", minuteOf(job)), reset);
    await waitFor(async () => (await held()).length === 1);
    assert.deepEqual(await b.control("/__control/release-replies", { drop: true }), { released: 1 });
    await second;
    assert.equal((await minutesOf(user)).filter((m) => m.generationJobId === job.id).length, 2, "the second was made all the same");
  });

  it("answers a held reply after holdMs, and forgets one whose client gave up", async () => {
    const user = await signIn("enterprise@trelvik.local");
    const job = await finishedJob(user);
    const path = `/api/generation-jobs/${job.id}`;
    await b.control("/__control/scenario", { replyFaults: [{ path, count: 2, reply: "hold", holdMs: 1500 }] });
    const late = send(user, "GET", path);
    assert.equal(await Promise.race([late.then(() => "answered"), pause(500).then(() => "held")]), "held");
    assert.equal((await late).status, 200);
    assert.deepEqual(await held(), []);

    const abandoned = new AbortController();
    const given = send(user, "GET", path, undefined, abandoned.signal);
    await waitFor(async () => (await held()).length === 1);
    abandoned.abort();
    await assert.rejects(given, { name: "AbortError" });
    await waitFor(async () => (await held()).length === 0);
  });

  it("refuses a reply fault it does not know", async () => {
    for (const fault of [{ path: "/api/actas", reply: "lose" }, { path: "api/actas", reply: "drop" }, { path: "/api/actas", reply: "hold", holdMs: 0 }]) {
      const res = await fetch(`${b.webUrl}/__control/scenario`, { method: "POST", body: JSON.stringify({ replyFaults: [fault] }) });
      assert.equal(res.status, 400, JSON.stringify(fault));
    }
    assert.deepEqual(((await b.control("/__control/scenario")) as { replyFaults: unknown[] }).replyFaults, []);
  });
});

describe("a minute per job", () => {
  it("answers a second creation from the same job with the minute it made, unless a test turns that off", async () => {
    const user = await signIn("free@trelvik.local");
    const job = await finishedJob(user);
    const create = (title: string, generationJobId = job.id) =>
      api(user, "/api/actas", { groupId: null, title, content: job.resultMarkdown!.trim(), generationJobId });
    const ofJob = async () => ((await api(user, "/api/actas?limit=100")).body as { id: string; generationJobId: string }[]).filter((m) => m.generationJobId === job.id);

    const made = await create("Primera vez");
    assert.equal(made.status, 201);
    const again = await create("Otra vez");
    assert.equal(again.status, 200);
    assert.deepEqual(again.body, made.body);
    assert.deepEqual((await ofJob()).map((m) => m.id), [made.body.id]);

    const other = await finishedJob(user);
    const fromOther = await create("Otra reunión", other.id);
    assert.equal(fromOther.status, 201);
    assert.notEqual(fromOther.body.id, made.body.id);

    await b.control("/__control/scenario", { minuteDedupe: false });
    const twice = await create("Sin comprobar");
    assert.equal(twice.status, 201);
    assert.notEqual(twice.body.id, made.body.id);
    assert.equal((await ofJob()).length, 2);
    await b.control("/__control/scenario", { clear: true });
    assert.equal((await create("De nuevo")).body.id, made.body.id, "clear turns the check back on");
  });

  it("makes every creation on a server started with the rule off, also after clear", async () => {
    const off = await startBackend({ env: { TRELVIK_BACKEND_STEP_MS: "100", TRELVIK_BACKEND_MINUTE_DEDUPE: "0" } });
    try {
      const user = await signIn(demo.email, off);
      const job = await finishedJob(user);
      const create = async () => (await api(user, "/api/actas", { groupId: null, title: "Acta", content: "# Acta", generationJobId: job.id })).body.id;
      const first = await create();
      await off.control("/__control/scenario", { clear: true });
      assert.notEqual(await create(), first);
      await off.control("/__control/scenario", { minuteDedupe: true });
      assert.equal(await create(), first);
    } finally {
      await off.stop();
    }
    const dir = mkdtempSync(path.join(tmpdir(), "trelvik-backend-test-"));
    const wrong = await runToEnd({ TRELVIK_BACKEND_MINUTE_DEDUPE: "no" }, dir);
    rmSync(dir, { recursive: true, force: true });
    assert.equal(wrong.code, 1);
    assert.match(wrong.output, /TRELVIK_BACKEND_MINUTE_DEDUPE must be 0 or 1, not "no"/);
  });
});
