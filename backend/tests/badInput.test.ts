// A table of bad requests against every route: each gets a clear error status and body, the
// server keeps answering, and nothing in the data folder changes.
import { request } from "node:http";
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { anonKey, demo, startBackend, type Backend } from "./harness.ts";
import { makeAudio } from "./media.ts";
import { folderDigest } from "./folder.ts";
import { expiredCopy, folderSecret, forgedCopy } from "./tokens.ts";

let b: Backend;
before(async () => {
  b = await startBackend();
});
after(() => b.stop());

interface Row {
  what: string;
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string;
  status: number;
  /** Sent with the path exactly as written (fetch would fold "%2E%2E" segments away). */
  raw?: boolean;
}

function sendRaw(url: string, method: string, headers: Record<string, string> = {}, body?: string): Promise<{ status: number; text: string }> {
  const u = new URL(url);
  const path = url.slice(u.origin.length);
  return new Promise((resolve, reject) => {
    const req = request({ host: u.hostname, port: u.port, path, method, headers }, (res) => {
      let text = "";
      res.on("data", (d: Buffer) => (text += d.toString()));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

it("answers every bad request with an error and changes nothing stored", async () => {
  const c = b.client();
  const { data } = await c.auth.signInWithPassword(demo);
  const id = data.user!.id;
  const token = data.session!.access_token;
  const otherClient = b.client();
  const other = (await otherClient.auth.signInWithPassword({ email: "lite@trelvik.local", password: demo.password })).data;
  const expired = await expiredCopy(token, folderSecret(b.dataDir));
  const forged = await forgedCopy(token);

  // Something of each kind stored, so a change to any of it would show.
  const objectPath = `audio-temp/${id}/kept.mp3`;
  await c.storage.from("audio-uploads").upload(objectPath, new Blob([new Uint8Array(makeAudio(1))], { type: "audio/mpeg" }));
  const theirPath = `audio-temp/${other.user!.id}/theirs.mp3`;
  await otherClient.storage.from("audio-uploads").upload(theirPath, new Blob([new Uint8Array(8)], { type: "audio/mpeg" }));
  const signed = (await c.storage.from("audio-uploads").createSignedUrl(objectPath, 600)).data!.signedUrl;
  const jobRes = await fetch(`${b.webUrl}/api/generation-jobs/audio`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ groupId: null, audioUrl: signed, storageType: "supabase", audioPath: objectPath, audioName: "a.mp3", audioType: "audio/mpeg" }),
  });
  const job = ((await jobRes.json()) as { job: { id: string } }).job;
  for (let status = ""; status !== "completed"; await new Promise((r) => setTimeout(r, 50))) {
    const r = await fetch(`${b.webUrl}/api/generation-jobs/${job.id}`, { headers: { authorization: `Bearer ${token}` } });
    status = ((await r.json()) as { status: string }).status;
  }
  await fetch(`${b.webUrl}/api/actas`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ groupId: null, title: "T", content: "# T", generationJobId: job.id }),
  });
  const before = folderDigest(b.dataDir);

  const A = b.authUrl;
  const W = b.webUrl;
  const key = { apikey: anonKey, "content-type": "application/json" };
  const user = { ...key, authorization: `Bearer ${token}` };
  const bearer = (t: string) => ({ ...key, authorization: `Bearer ${t}` });
  const web = (t: string) => ({ authorization: `Bearer ${t}`, "content-type": "application/json" });
  const big = (n: number) => JSON.stringify({ email: "x".repeat(n) });
  const goodJob = { groupId: null, audioUrl: signed, storageType: "supabase", audioPath: objectPath, audioName: "a.mp3", audioType: "audio/mpeg" };
  const obj = `${A}/storage/v1/object/audio-uploads`;
  const form = (boundary: string, parts: string) => ({ headers: { ...user, "content-type": `multipart/form-data; boundary=${boundary}` }, body: parts });

  const rows: Row[] = [
    // sign-in
    { what: "token: not JSON", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: key, body: "{not json", status: 400 },
    { what: "token: a list", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: key, body: "[]", status: 400 },
    { what: "token: wrong types", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: key, body: '{"email":5,"password":true}', status: 400 },
    { what: "token: no password", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: key, body: `{"email":"${demo.email}"}`, status: 400 },
    { what: "token: unknown grant", method: "POST", url: `${A}/auth/v1/token?grant_type=magic`, headers: key, body: "{}", status: 400 },
    { what: "token: refresh of a number", method: "POST", url: `${A}/auth/v1/token?grant_type=refresh_token`, headers: key, body: '{"refresh_token":123}', status: 400 },
    { what: "token: pkce without verifier", method: "POST", url: `${A}/auth/v1/token?grant_type=pkce`, headers: key, body: '{"auth_code":"x"}', status: 400 },
    { what: "token: pkce unknown code", method: "POST", url: `${A}/auth/v1/token?grant_type=pkce`, headers: key, body: `{"auth_code":"x","code_verifier":"${"v".repeat(43)}"}`, status: 404 },
    { what: "token: oversized", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: key, body: big(70_000), status: 413 },
    { what: "token: no key", method: "POST", url: `${A}/auth/v1/token?grant_type=password`, headers: { "content-type": "application/json" }, body: JSON.stringify(demo), status: 401 },
    { what: "signup: password a number", method: "POST", url: `${A}/auth/v1/signup`, headers: key, body: '{"email":"n1@trelvik.local","password":123456}', status: 400 },
    { what: "signup: data a list", method: "POST", url: `${A}/auth/v1/signup`, headers: key, body: '{"email":"n2@trelvik.local","password":"123456","data":[]}', status: 400 },
    { what: "signup: name a number", method: "POST", url: `${A}/auth/v1/signup`, headers: key, body: '{"email":"n3@trelvik.local","password":"123456","data":{"full_name":7}}', status: 400 },
    { what: "signup: bad challenge method", method: "POST", url: `${A}/auth/v1/signup`, headers: key, body: `{"email":"n4@trelvik.local","password":"123456","code_challenge":"${"c".repeat(43)}","code_challenge_method":"md5"}`, status: 400 },
    { what: "signup: NUL in address", method: "POST", url: `${A}/auth/v1/signup`, headers: key, body: '{"email":"a\\u0000b@trelvik.local","password":"123456"}', status: 400 },
    { what: "recover: address a list", method: "POST", url: `${A}/auth/v1/recover`, headers: key, body: '{"email":["x"]}', status: 400 },
    { what: "user: forged token", method: "GET", url: `${A}/auth/v1/user`, headers: bearer(forged), status: 403 },
    { what: "user: expired token", method: "GET", url: `${A}/auth/v1/user`, headers: bearer(expired), status: 403 },
    { what: "user: wrong method", method: "PUT", url: `${A}/auth/v1/user`, headers: user, body: "{}", status: 404 },
    { what: "logout: unknown scope", method: "POST", url: `${A}/auth/v1/logout?scope=everything`, headers: user, status: 400 },
    { what: "logout: forged token", method: "POST", url: `${A}/auth/v1/logout?scope=global`, headers: bearer(forged), status: 403 },
    { what: "authorize: no provider", method: "GET", url: `${A}/auth/v1/authorize`, status: 400 },
    { what: "authorize: bad challenge", method: "GET", url: `${A}/auth/v1/authorize?provider=google&code_challenge=short&code_challenge_method=s256`, status: 400 },
    { what: "consent: unknown", method: "GET", url: `${A}/auth/v1/authorize/continue?consent=nope&email=${demo.email}`, status: 404 },
    { what: "consent cancel: unknown", method: "GET", url: `${A}/auth/v1/authorize/cancel?consent=nope`, status: 404 },
    { what: "verify: unknown token", method: "GET", url: `${A}/auth/v1/verify?token=nope&type=signup`, status: 303 },
    { what: "auth: unknown route", method: "GET", url: `${A}/auth/v1/nothing`, status: 404 },
    // storage
    { what: "upload: dot-dot", method: "POST", url: `${obj}/audio-temp/${id}/%2E%2E/x.mp3`, headers: user, body: "x", status: 400, raw: true },
    { what: "upload: plain dot-dot", method: "POST", url: `${obj}/audio-temp/${id}/sub/../x.mp3`, headers: user, body: "x", status: 400, raw: true },
    { what: "upload: absolute", method: "POST", url: `${obj}//etc/passwd`, headers: user, body: "x", status: 400 },
    { what: "upload: NUL", method: "POST", url: `${obj}/audio-temp/${id}/a%00b.mp3`, headers: user, body: "x", status: 400 },
    { what: "upload: backslash", method: "POST", url: `${obj}/audio-temp/${id}/a%5C..%5Cb.mp3`, headers: user, body: "x", status: 400 },
    { what: "upload: bad escape", method: "POST", url: `${obj}/audio-temp/${id}/%E0%A4%A.mp3`, headers: user, body: "x", status: 400 },
    { what: "upload: unknown bucket", method: "POST", url: `${A}/storage/v1/object/secret/audio-temp/${id}/x.mp3`, headers: user, body: "x", status: 404 },
    { what: "upload: another user's folder", method: "POST", url: `${obj}/audio-temp/${other.user!.id}/x.mp3`, headers: user, body: "x", status: 403 },
    { what: "upload: forged token", method: "POST", url: `${obj}/audio-temp/${id}/f.mp3`, headers: bearer(forged), body: "x", status: 403 },
    { what: "upload: expired token", method: "POST", url: `${obj}/audio-temp/${id}/e.mp3`, headers: bearer(expired), body: "x", status: 403 },
    { what: "upload: anonymous key as token", method: "POST", url: `${obj}/audio-temp/${id}/k.mp3`, headers: bearer(anonKey), body: "x", status: 403 },
    { what: "upload: over an existing object", method: "POST", url: `${obj}/${objectPath}`, headers: user, body: "x", status: 409 },
    { what: "upload: upsert", method: "POST", url: `${obj}/${objectPath}`, headers: { ...user, "x-upsert": "true" }, body: "x", status: 400 },
    { what: "upload: form without boundary", method: "POST", url: `${obj}/audio-temp/${id}/m.mp3`, headers: { ...user, "content-type": "multipart/form-data" }, body: "x", status: 400 },
    { what: "upload: form without a file", method: "POST", url: `${obj}/audio-temp/${id}/n.mp3`, ...form("XX", '--XX\r\nContent-Disposition: form-data; name="cacheControl"\r\n\r\n3600\r\n--XX--\r\n'), status: 400 },
    { what: "upload: form cut short", method: "POST", url: `${obj}/audio-temp/${id}/o.mp3`, ...form("XX", '--XX\r\nContent-Disposition: form-data; name=""; filename="blob"\r\nContent-Type: audio/mpeg\r\n\r\nabc'), status: 400 },
    { what: "sign: not JSON", method: "POST", url: `${A}/storage/v1/object/sign/audio-uploads/${objectPath}`, headers: user, body: "{", status: 400 },
    { what: "sign: expiresIn a text", method: "POST", url: `${A}/storage/v1/object/sign/audio-uploads/${objectPath}`, headers: user, body: '{"expiresIn":"60"}', status: 400 },
    { what: "sign: expiresIn negative", method: "POST", url: `${A}/storage/v1/object/sign/audio-uploads/${objectPath}`, headers: user, body: '{"expiresIn":-5}', status: 400 },
    { what: "sign: another user's object", method: "POST", url: `${A}/storage/v1/object/sign/audio-uploads/${theirPath}`, headers: user, body: '{"expiresIn":60}', status: 404 },
    { what: "signed get: garbage token", method: "GET", url: `${A}/storage/v1/object/sign/audio-uploads/${objectPath}?token=abc`, status: 400 },
    { what: "public get: private bucket", method: "GET", url: `${A}/storage/v1/object/public/audio-uploads/${objectPath}`, status: 404 },
    { what: "public get: missing object", method: "GET", url: `${A}/storage/v1/object/public/app-releases/desktop/latest.json`, status: 404 },
    { what: "remove: prefixes not a list", method: "DELETE", url: obj, headers: user, body: '{"prefixes":"x"}', status: 400 },
    { what: "remove: a dot-dot name", method: "DELETE", url: obj, headers: user, body: `{"prefixes":["${objectPath}","audio-temp/../x"]}`, status: 400 },
    { what: "remove: unknown bucket", method: "DELETE", url: `${A}/storage/v1/object/secret`, headers: user, body: `{"prefixes":["x"]}`, status: 404 },
    { what: "remove: another user's object", method: "DELETE", url: obj, headers: user, body: `{"prefixes":["${theirPath}"]}`, status: 200 },
    { what: "remove: forged token", method: "DELETE", url: obj, headers: bearer(forged), body: `{"prefixes":["${objectPath}"]}`, status: 403 },
    { what: "storage: unknown route", method: "GET", url: `${A}/storage/v1/bucket`, headers: user, status: 404 },
    // the maker's API
    { what: "me: no token", method: "GET", url: `${W}/api/me`, status: 401 },
    { what: "me: forged token", method: "GET", url: `${W}/api/me`, headers: web(forged), status: 401 },
    { what: "me: expired token", method: "GET", url: `${W}/api/me`, headers: web(expired), status: 401 },
    { what: "job: not JSON", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: "nope", status: 400 },
    { what: "job: missing fields", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: "{}", status: 400 },
    { what: "job: wrong types", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: JSON.stringify({ ...goodJob, audioName: 5 }), status: 400 },
    { what: "job: other storage", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: JSON.stringify({ ...goodJob, storageType: "s3" }), status: 400 },
    { what: "job: unknown key", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: JSON.stringify({ ...goodJob, extra: 1 }), status: 400 },
    { what: "job: oversized", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: JSON.stringify({ ...goodJob, audioName: "x".repeat(20_000) }), status: 413 },
    { what: "job: another host", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(token), body: JSON.stringify({ ...goodJob, audioUrl: "http://127.0.0.1:1/storage/v1/object/sign/audio-uploads/x" }), status: 400 },
    { what: "job: forged token", method: "POST", url: `${W}/api/generation-jobs/audio`, headers: web(forged), body: JSON.stringify(goodJob), status: 401 },
    { what: "job get: unknown", method: "GET", url: `${W}/api/generation-jobs/nope`, headers: web(token), status: 404 },
    { what: "job get: another user's", method: "GET", url: `${W}/api/generation-jobs/${job.id}`, headers: web(other.session!.access_token), status: 404 },
    { what: "job get: bad escape", method: "GET", url: `${W}/api/generation-jobs/%zz`, headers: web(token), status: 400 },
    { what: "cancel: another user's", method: "POST", url: `${W}/api/generation-jobs/${job.id}/cancel`, headers: web(other.session!.access_token), status: 404 },
    { what: "minutes: limit a word", method: "GET", url: `${W}/api/actas?limit=abc`, headers: web(token), status: 400 },
    { what: "minutes: limit too big", method: "GET", url: `${W}/api/actas?limit=1000`, headers: web(token), status: 400 },
    { what: "minute: no content", method: "POST", url: `${W}/api/actas`, headers: web(token), body: JSON.stringify({ groupId: null, title: "T", generationJobId: job.id }), status: 400 },
    { what: "minute: blank content", method: "POST", url: `${W}/api/actas`, headers: web(token), body: JSON.stringify({ groupId: null, title: "T", content: "  \n", generationJobId: job.id }), status: 400 },
    { what: "minute: title too long", method: "POST", url: `${W}/api/actas`, headers: web(token), body: JSON.stringify({ groupId: null, title: "t".repeat(501), content: "x", generationJobId: job.id }), status: 400 },
    { what: "minute: another user's job", method: "POST", url: `${W}/api/actas`, headers: web(other.session!.access_token), body: JSON.stringify({ groupId: null, title: "T", content: "x", generationJobId: job.id }), status: 404 },
    { what: "minute: oversized", method: "POST", url: `${W}/api/actas`, headers: web(token), body: JSON.stringify({ groupId: null, title: "T", content: "x".repeat(5 * 1024 * 1024), generationJobId: job.id }), status: 413 },
    { what: "scenario: unknown key", method: "POST", url: `${W}/__control/scenario`, body: '{"explode":true}', status: 400 },
    { what: "web: unknown route", method: "GET", url: `${W}/api/nothing`, headers: web(token), status: 404 },
  ];

  const failures: string[] = [];
  for (const row of rows) {
    const res = row.raw
      ? await sendRaw(row.url, row.method, row.headers, row.body)
      : await fetch(row.url, { method: row.method, headers: row.headers, body: row.body, redirect: "manual" }).then(async (r) => ({ status: r.status, text: await r.text() }));
    const text = res.text;
    if (res.status !== row.status) failures.push(`${row.what}: ${res.status} ${text.slice(0, 200)}`);
    else if (res.status >= 400) {
      let message: unknown;
      try {
        const parsed = JSON.parse(text) as Record<string, unknown>;
        message = parsed.message ?? parsed.msg ?? parsed.error;
      } catch {
        message = undefined;
      }
      if (typeof message !== "string" || message === "") failures.push(`${row.what}: no error text in ${text.slice(0, 200)}`);
    }
  }
  assert.deepEqual(failures, []);
  assert.equal((await fetch(`${A}/auth/v1/health`)).status, 200, "the server still answers");
  assert.deepEqual(folderDigest(b.dataDir), before, "the data folder is unchanged");
});
