// The data folder across restarts, damaged data files, the control routes' absence without
// the test flag, and publishing a release into the public bucket.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { anonKey, runToEnd, startBackend } from "./harness.ts";
import { makeAudio } from "./media.ts";
import { folderDigest } from "./folder.ts";

const temps: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(path.join(tmpdir(), "trelvik-backend-data-"));
  temps.push(d);
  return d;
};
after(() => temps.forEach((d) => rmSync(d, { recursive: true, force: true })));

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

describe("restart", () => {
  it("keeps accounts, sessions, objects, jobs and minutes after being killed", async () => {
    const dataDir = tempDir();
    const first = await startBackend({ dataDir });
    const c = first.client();
    await c.auth.signUp({ email: "persiste@trelvik.local", password: "clave-segura" });
    const mails = (await first.control("/__control/outbox")) as { link: string }[];
    assert.equal((await fetch(mails[0]!.link, { redirect: "manual" })).status, 303);
    const session = (await c.auth.signInWithPassword({ email: "persiste@trelvik.local", password: "clave-segura" })).data.session!;
    const objectPath = `audio-temp/${session.user.id}/r.mp3`;
    const mp3 = makeAudio(2);
    await c.storage.from("audio-uploads").upload(objectPath, new Blob([new Uint8Array(mp3)], { type: "audio/mpeg" }));
    const signedUrl = (await c.storage.from("audio-uploads").createSignedUrl(objectPath, 600)).data!.signedUrl;
    const auth = { authorization: `Bearer ${session.access_token}`, "content-type": "application/json" };
    const created = await fetch(`${first.webUrl}/api/generation-jobs/audio`, {
      method: "POST",
      headers: auth,
      body: JSON.stringify({ groupId: null, audioUrl: signedUrl, storageType: "supabase", audioPath: objectPath, audioName: "Persistente.mp3", audioType: "audio/mpeg" }),
    });
    const jobId = ((await created.json()) as { job: { id: string } }).job.id;
    const minute = await fetch(`${first.webUrl}/api/actas`, {
      method: "POST",
      headers: auth,
      body: JSON.stringify({ groupId: null, title: "Guardada", content: "# Guardada", generationJobId: jobId }),
    });
    assert.equal(minute.status, 201);
    await first.stop("SIGKILL");

    const second = await startBackend({ dataDir, env: { TRELVIK_BACKEND_AUTH_PORT: new URL(first.authUrl).port } });
    try {
      const again = second.client();
      assert.equal((await again.auth.signInWithPassword({ email: "persiste@trelvik.local", password: "clave-segura" })).error, null);
      const refreshed = await fetch(`${second.authUrl}/auth/v1/token?grant_type=refresh_token`, {
        method: "POST",
        headers: { apikey: anonKey, "content-type": "application/json" },
        body: JSON.stringify({ refresh_token: session.refresh_token }),
      });
      assert.equal(refreshed.status, 200, "a refresh token from before the restart still works");
      const object = await fetch(signedUrl.replace(first.authUrl, second.authUrl));
      assert.deepEqual(Buffer.from(await object.arrayBuffer()), mp3);
      const headers = { authorization: `Bearer ${session.access_token}` };
      const job = (await (await fetch(`${second.webUrl}/api/generation-jobs/${jobId}`, { headers })).json()) as { audioName: string };
      assert.equal(job.audioName, "Persistente.mp3");
      const list = (await (await fetch(`${second.webUrl}/api/actas?limit=10`, { headers })).json()) as { title: string }[];
      assert.deepEqual(list.map((m) => m.title), ["Guardada"]);
      assert.equal((await fetch(`${second.webUrl}/__control/requests`)).status, 200);
    } finally {
      await second.stop();
    }
  });
});

describe("damaged data", () => {
  it("stops with a message naming the damaged or missing file and leaves the folder as it was", async () => {
    const good = tempDir();
    const b = await startBackend({ dataDir: good });
    await b.stop();
    const cases: [string, string, (dir: string) => void][] = [
      ["not JSON", "auth.json", (d) => writeFileSync(path.join(d, "auth.json"), '{"users": [')],
      ["wrong shape", "jobs.json", (d) => writeFileSync(path.join(d, "jobs.json"), '{"jobs": 5}')],
      ["missing", "minutes.json", (d) => unlinkSync(path.join(d, "minutes.json"))],
      ["short secret", "jwt-secret", (d) => writeFileSync(path.join(d, "jwt-secret"), "c2hvcnQ=\n")],
      ["no marker", "backend.json", (d) => unlinkSync(path.join(d, "backend.json"))],
    ];
    // The starts are independent: run them side by side.
    await Promise.all(
      cases.map(async ([what, file, damage]) => {
        const dir = tempDir();
        cpSync(good, dir, { recursive: true });
        damage(dir);
        const before = folderDigest(dir);
        const { code, output } = await runToEnd({}, dir);
        assert.equal(code, 1, what);
        assert.ok(output.includes(path.join(dir, file)), `${what}: ${output}`);
        assert.doesNotMatch(output, /\n\s+at /, `${what}: no stack trace`);
        assert.deepEqual(folderDigest(dir), before, `${what}: nothing reset`);
      }),
    );
  });
});

describe("without the test flag", () => {
  it("has no control routes, and takes the access-token lifetime from its setting", async () => {
    const b = await startBackend({ env: { TRELVIK_BACKEND_TEST: "", TRELVIK_BACKEND_TOKEN_TTL_S: "5" } });
    try {
      const { session } = (await b.client().auth.signInWithPassword({ email: "demo@trelvik.local", password: "trelvik-demo" })).data;
      assert.equal(session?.expires_in, 5);
      for (const route of ["/__control/requests", "/__control/outbox"]) assert.equal((await fetch(`${b.webUrl}${route}`)).status, 404);
      const scenario = await fetch(`${b.webUrl}/__control/scenario`, { method: "POST", body: "{}" });
      assert.equal(scenario.status, 404);
    } finally {
      await b.stop();
    }
  });
});

describe("publish-update", () => {
  it("publishes a signed artifact and the manifest the updater reads", async () => {
    const dataDir = tempDir();
    const program = path.join(tempDir(), "trelvik-desktop");
    writeFileSync(program, Buffer.from("a new program\n"));
    const b = await startBackend({ dataDir });
    try {
      const port = new URL(b.authUrl).port;
      execFileSync(path.join(repo, "backend", "publish-update"), [program, "0.2.0", path.join(repo, "tests/fixtures/updater/test.key"), "Mejoras"], {
        env: { ...process.env, TRELVIK_BACKEND_DATA: dataDir, TRELVIK_BACKEND_AUTH_PORT: port },
      });
      const res = await fetch(`${b.authUrl}/storage/v1/object/public/app-releases/desktop/latest.json`);
      assert.equal(res.status, 200);
      const manifest = (await res.json()) as { version: string; notes: string; pub_date: string; platforms: Record<string, { url: string; signature: string }> };
      assert.equal(manifest.version, "0.2.0");
      assert.equal(manifest.notes, "Mejoras");
      assert.ok(!Number.isNaN(Date.parse(manifest.pub_date)));
      const entry = manifest.platforms["linux-x86_64"]!;
      const artifact = Buffer.from(await (await fetch(entry.url)).arrayBuffer());
      assert.deepEqual(artifact, readFileSync(program));

      const dir = tempDir();
      writeFileSync(path.join(dir, "artifact"), artifact);
      writeFileSync(path.join(dir, "artifact.minisig"), Buffer.from(entry.signature, "base64"));
      execFileSync("minisign", ["-V", "-q", "-p", path.join(repo, "tests/fixtures/updater/test.pub"), "-m", path.join(dir, "artifact")]);
      assert.throws(
        () => execFileSync("minisign", ["-V", "-q", "-p", path.join(repo, "tests/fixtures/updater/other.pub"), "-m", path.join(dir, "artifact")], { stdio: "ignore" }),
        "the signature is the test key's only",
      );
    } finally {
      await b.stop();
    }
  });
});
