// Object storage through the real client library: uploads and their limits, signed links with
// ranges, refused tokens, removal, and whose folder a user may write.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { anonKey, demo, startBackend, type Backend } from "./harness.ts";
import { folderSecret } from "./tokens.ts";
import { SignJWT, decodeJwt } from "jose";
import type { SupabaseClient } from "@supabase/supabase-js";

let b: Backend;
let c: SupabaseClient;
let userId: string;
let accessToken: string;
before(async () => {
  b = await startBackend();
  c = b.client();
  const { data } = await c.auth.signInWithPassword(demo);
  userId = data.user!.id;
  accessToken = data.session!.access_token;
});
after(() => b.stop());

const bucket = () => c.storage.from("audio-uploads");
const ownPath = (name: string) => `audio-temp/${userId}/${Date.now()}-${name}`;

describe("uploads", () => {
  it("stores a Blob once, refuses a second upload to the same path, and serves it signed with ranges", async () => {
    const bytes = randomBytes(4096);
    const path = ownPath("a.mp3");
    const up = await bucket().upload(path, new Blob([bytes], { type: "audio/mpeg" }), { contentType: "audio/mpeg", upsert: false });
    assert.equal(up.error, null);
    assert.equal(up.data?.fullPath, `audio-uploads/${path}`);

    const dup = await bucket().upload(path, new Blob([randomBytes(10)], { type: "audio/mpeg" }), { upsert: false });
    assert.equal(dup.error?.message, "The resource already exists");
    assert.equal((dup.error as { statusCode?: string }).statusCode, "409");

    const signed = await bucket().createSignedUrl(path, 7200);
    assert.equal(signed.error, null);
    const whole = await fetch(signed.data!.signedUrl);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get("content-type"), "audio/mpeg");
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes, "the first upload is kept");

    const part = await fetch(signed.data!.signedUrl, { headers: { range: "bytes=100-199" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("content-range"), "bytes 100-199/4096");
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(100, 200));
    const tail = await fetch(signed.data!.signedUrl, { headers: { range: "bytes=-16" } });
    assert.deepEqual(Buffer.from(await tail.arrayBuffer()), bytes.subarray(4096 - 16));
    assert.equal((await fetch(signed.data!.signedUrl, { headers: { range: "bytes=5000-6000" } })).status, 416);
  });

  it("refuses uploads over 50 MiB, from a form or a stream of unknown length, and keeps nothing", async () => {
    const big = new Uint8Array(50 * 1024 * 1024 + 1);
    const path = ownPath("big.mp3");
    const form = await bucket().upload(path, new Blob([big], { type: "audio/mpeg" }), { upsert: false });
    assert.equal(form.error?.message, "The object exceeded the maximum allowed size", String((form.error as { originalError?: { cause?: unknown } } | null)?.originalError?.cause));

    let sent = 0;
    const chunks = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (sent++ < 51) controller.enqueue(new Uint8Array(1024 * 1024));
        else controller.close();
      },
    });
    const raw = await fetch(`${b.authUrl}/storage/v1/object/audio-uploads/${path}`, {
      method: "POST",
      headers: { apikey: anonKey, authorization: `Bearer ${accessToken}`, "content-type": "audio/mpeg" },
      body: chunks,
      duplex: "half",
    } as RequestInit);
    assert.equal(raw.status, 413);
    assert.equal((await bucket().createSignedUrl(path, 60)).error?.message, "Object not found");

    const exact = await bucket().upload(ownPath("exact.mp3"), new Blob([big.subarray(1)], { type: "audio/mpeg" }));
    assert.equal(exact.error, null, "exactly 50 MiB is accepted");
  });

  it("lets a user write only under their own upload folder", async () => {
    const other = b.client();
    const otherId = (await other.auth.signInWithPassword({ email: "free@trelvik.local", password: demo.password })).data.user!.id;
    const blob = new Blob([Buffer.from("x")], { type: "audio/mpeg" });
    const cases: [string, string, string][] = [
      ["audio-uploads", `audio-temp/${otherId}/x.mp3`, "another user's folder"],
      ["audio-uploads", `elsewhere/${userId}/x.mp3`, "outside audio-temp"],
      ["audio-uploads", `audio-temp/${userId}`, "the folder itself"],
      ["app-releases", "desktop/latest.json", "the release bucket"],
    ];
    for (const [name, path, what] of cases) {
      const { error } = await c.storage.from(name).upload(path, blob);
      assert.equal((error as { statusCode?: string } | null)?.statusCode, "403", what);
    }
    const anonymous = await b.client().storage.from("audio-uploads").upload(`audio-temp/${userId}/y.mp3`, blob);
    assert.equal((anonymous.error as { statusCode?: string } | null)?.statusCode, "403", "signed out");
    const unknown = await c.storage.from("nope").upload(`audio-temp/${userId}/z.mp3`, blob);
    assert.equal(unknown.error?.message, "Bucket not found");
  });
});

describe("signed links and removal", () => {
  it("refuses altered, expired and misdirected tokens", async () => {
    const path = ownPath("b.mp3");
    await bucket().upload(path, new Blob([Buffer.from("hello")], { type: "audio/mpeg" }));
    const other = ownPath("c.mp3");
    await bucket().upload(other, new Blob([Buffer.from("other")], { type: "audio/mpeg" }));
    const { signedUrl } = (await bucket().createSignedUrl(path, 60)).data!;
    const url = new URL(signedUrl);
    const token = url.searchParams.get("token")!;
    const secret = folderSecret(b.dataDir);
    const claims = decodeJwt(token);
    const expired = await new SignJWT({ ...claims, exp: Math.floor(Date.now() / 1000) - 1 }).setProtectedHeader({ alg: "HS256" }).sign(secret);
    const flipped = token.slice(0, -2) + (token.at(-2) === "A" ? "B" : "A") + token.at(-1);
    const cases: [string, string, string][] = [
      ["altered", `${url.origin}${url.pathname}?token=${flipped}`, "InvalidSignature"],
      ["expired", `${url.origin}${url.pathname}?token=${expired}`, "InvalidJWT"],
      ["for another object", `${url.origin}${url.pathname.replace(path, other)}?token=${token}`, "InvalidSignature"],
      ["missing", `${url.origin}${url.pathname}`, "InvalidJWT"],
    ];
    for (const [what, link, error] of cases) {
      const res = await fetch(link);
      assert.equal(res.status, 400, what);
      assert.equal(((await res.json()) as { error: string }).error, error, what);
    }
    assert.equal((await fetch(signedUrl)).status, 200);
  });

  it("removes the caller's objects only and answers what it removed", async () => {
    const mine = ownPath("d.mp3");
    await bucket().upload(mine, new Blob([Buffer.from("mine")], { type: "audio/mpeg" }));
    const { signedUrl } = (await bucket().createSignedUrl(mine, 60)).data!;
    const other = b.client();
    await other.auth.signInWithPassword({ email: "lite@trelvik.local", password: demo.password });
    const theirs = await other.storage.from("audio-uploads").remove([mine]);
    assert.deepEqual(theirs.data, [], "another user removes nothing");
    assert.equal((await fetch(signedUrl)).status, 200);

    const removed = await bucket().remove([mine, ownPath("never-there.mp3")]);
    assert.equal(removed.error, null);
    assert.deepEqual(removed.data?.map((o) => o.name), [mine]);
    assert.equal((await fetch(signedUrl)).status, 404);
  });
});
