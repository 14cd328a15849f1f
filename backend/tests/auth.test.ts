// The sign-in service through the real client library: grants, sign-up and recovery mails,
// provider sign-in through the consent page, sign-out, token checks and CORS.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { anonKey, demo, startBackend, type Backend } from "./harness.ts";
import { expiredCopy, folderSecret, forgedCopy } from "./tokens.ts";

let b: Backend;
before(async () => {
  b = await startBackend({ env: { TRELVIK_BACKEND_MAILS_PER_HOUR: "3" } });
});
after(async () => {
  assert.equal(await b.stop(), 0, "SIGTERM ends the server cleanly");
});

interface Mail {
  to: string;
  kind: string;
  link: string;
}
const mailsTo = async (to: string) => ((await b.control("/__control/outbox")) as Mail[]).filter((m) => m.to === to);

async function post(path: string, body: unknown, headers: Record<string, string> = {}) {
  const res = await fetch(`${b.authUrl}${path}`, {
    method: "POST",
    headers: { apikey: anonKey, "content-type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: (await res.json()) as Record<string, unknown> };
}

/** Follows a provider sign-in to the consent page and picks the link whose text matches. */
async function consentLink(url: string, text: RegExp): Promise<string> {
  const page = await (await fetch(url)).text();
  for (const m of page.matchAll(/<a [^>]*href="([^"]+)"[^>]*>([^<]+)<\/a>/g))
    if (text.test(m[2]!)) return m[1]!.replace(/&amp;/g, "&");
  assert.fail(`no link ${text} on the consent page:\n${page}`);
}

async function followRedirect(url: string): Promise<URL> {
  const res = await fetch(url, { redirect: "manual" });
  assert.equal(res.status, 303);
  return new URL(res.headers.get("location")!);
}

describe("grants", () => {
  it("signs in with the password, answers the user and rotates refresh tokens", async () => {
    const c = b.client();
    const { data, error } = await c.auth.signInWithPassword(demo);
    assert.equal(error, null);
    const first = data.session!;
    assert.equal(first.user.email, demo.email);
    assert.ok(first.expires_at! > Date.now() / 1000 + 3000, "an hour by default");
    const me = await c.auth.getUser();
    assert.equal(me.data.user?.id, first.user.id);

    const refreshed = await c.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session!.refresh_token, first.refresh_token);
    assert.equal(refreshed.data.session!.user.id, first.user.id);

    const reused = await post("/auth/v1/token?grant_type=refresh_token", { refresh_token: first.refresh_token });
    assert.equal(reused.status, 400);
    assert.equal(reused.body.error_code, "refresh_token_already_used");
    const unknown = await post("/auth/v1/token?grant_type=refresh_token", { refresh_token: "nope" }, { "x-supabase-api-version": "2024-01-01" });
    assert.deepEqual([unknown.status, unknown.body.code], [400, "refresh_token_not_found"]);
  });

  it("answers the wording the page's sentences depend on", async () => {
    const c = b.client();
    const cases: [string, () => Promise<{ error: { message: string } | null }>, RegExp][] = [
      ["wrong password", () => c.auth.signInWithPassword({ email: demo.email, password: "wrong-pass" }), /^Invalid login credentials$/],
      ["unknown account", () => c.auth.signInWithPassword({ email: "nobody@trelvik.local", password: "trelvik-demo" }), /^Invalid login credentials$/],
      ["account exists", () => c.auth.signUp({ email: "lite@trelvik.local", password: "another-one" }), /^User already registered$/],
      ["short password", () => c.auth.signUp({ email: "short@trelvik.local", password: "12345" }), /^Password should be at least 6 characters/],
      ["bad address", () => c.auth.signUp({ email: "not-an-address", password: "long-enough" }), /^Unable to validate email address: invalid format$/],
      ["bad address (recovery)", () => c.auth.resetPasswordForEmail("a@b"), /^Unable to validate email address: invalid format$/],
    ];
    for (const [what, call, expected] of cases) {
      const { error } = await call();
      assert.match(error?.message ?? "(no error)", expected, what);
    }
    assert.equal((await mailsTo("short@trelvik.local")).length, 0, "a refused sign-up sends nothing");
  });

  it("limits the mails one address gets", async () => {
    const c = b.client();
    for (let i = 0; i < 3; i++) assert.equal((await c.auth.resetPasswordForEmail("free@trelvik.local")).error, null);
    const { error } = await c.auth.resetPasswordForEmail("free@trelvik.local");
    assert.equal(error?.message, "email rate limit exceeded");
    assert.equal((await mailsTo("free@trelvik.local")).length, 3);
  });
});

describe("mails", () => {
  it("confirms a sign-up through its mail's link, then lets the user sign in", async () => {
    const c = b.client();
    const email = "nueva@trelvik.local";
    const redirectTo = `${b.authUrl.replace(/:\d+$/, "")}:${new URL(b.webUrl).port}/auth/callback`;
    const signUp = await c.auth.signUp({ email, password: "clave-segura", options: { emailRedirectTo: redirectTo, data: { full_name: "  Ana Pérez " } } });
    assert.equal(signUp.error, null);
    assert.equal(signUp.data.session, null, "no session before the address is confirmed");
    assert.equal(signUp.data.user?.user_metadata.full_name, "Ana Pérez");

    const early = await c.auth.signInWithPassword({ email, password: "clave-segura" });
    assert.equal(early.error?.message, "Email not confirmed");

    const [mail] = await mailsTo(email);
    assert.equal(mail?.kind, "signup");
    assert.match(b.output(), new RegExp(mail!.link.replace(/[.?*+^$()[\]\\|{}]/g, "\\$&")), "the log shows the link");
    const back = await followRedirect(mail!.link);
    assert.equal(`${back.origin}${back.pathname}`, redirectTo);
    const code = back.searchParams.get("code");
    assert.ok(code, "a PKCE sign-up comes back with a code");
    const exchanged = await c.auth.exchangeCodeForSession(code!);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.session?.user.email, email);

    const signIn = await b.client().auth.signInWithPassword({ email, password: "clave-segura" });
    assert.equal(signIn.error, null);
    assert.ok(signIn.data.user?.email_confirmed_at);

    const reused = await followRedirect(mail!.link);
    assert.match(reused.hash, /error_code=otp_expired/, "a link works once");
  });

  it("sends a recovery mail to a known address only, and answers both alike", async () => {
    const c = b.client();
    assert.equal((await c.auth.resetPasswordForEmail("enterprise@trelvik.local", { redirectTo: "https://elsewhere.example/steal" })).error, null);
    assert.equal((await c.auth.resetPasswordForEmail("stranger@trelvik.local")).error, null);
    const [mail] = await mailsTo("enterprise@trelvik.local");
    assert.equal(mail?.kind, "recovery");
    assert.equal((await mailsTo("stranger@trelvik.local")).length, 0);
    const back = await followRedirect(mail!.link);
    assert.equal(back.origin, new URL(b.webUrl.replace("127.0.0.1", "localhost")).origin, "a foreign redirect is replaced by the site");
    assert.ok(back.searchParams.get("code"));
  });
});

describe("provider sign-in", () => {
  const options = { redirectTo: "trelvik-desktop://auth/callback", skipBrowserRedirect: true };

  it("goes through the consent page and exchanges its code once", async () => {
    const c = b.client();
    const { data, error } = await c.auth.signInWithOAuth({ provider: "google", options });
    assert.equal(error, null);
    const link = await consentLink(data.url!, /^Continuar como demo@trelvik\.local$/);
    const back = await followRedirect(link);
    assert.equal(back.protocol, "trelvik-desktop:");
    const code = back.searchParams.get("code")!;

    const wrong = await post("/auth/v1/token?grant_type=pkce", { auth_code: code, code_verifier: "x".repeat(43) });
    assert.deepEqual([wrong.status, wrong.body.error_code], [400, "bad_code_verifier"], "a wrong verifier is refused");

    const exchanged = await c.auth.exchangeCodeForSession(code);
    assert.equal(exchanged.error, null, "the code still works after a wrong verifier");
    assert.equal(exchanged.data.session?.user.email, demo.email);
    assert.ok(exchanged.data.session?.user.app_metadata.providers?.includes("google"));

    const again = await post("/auth/v1/token?grant_type=pkce", { auth_code: code, code_verifier: "y".repeat(43) });
    assert.equal(again.status, 404, "a code works once");
  });

  it("cancelling returns access_denied, and the consent is gone", async () => {
    const c = b.client();
    const { data } = await c.auth.signInWithOAuth({ provider: "apple", options });
    const cancel = await consentLink(data.url!, /^Cancelar$/);
    const back = await followRedirect(cancel);
    assert.equal(back.searchParams.get("error"), "access_denied");
    assert.ok(back.searchParams.get("error_description"));
    assert.equal((await fetch(cancel, { redirect: "manual" })).status, 404);
    assert.equal((await fetch(`${b.authUrl}/auth/v1/authorize?provider=github`)).status, 400);
  });
});

describe("sessions", () => {
  it("a global sign-out revokes every refresh token and session of the user", async () => {
    const one = b.client();
    const two = b.client();
    const s1 = (await one.auth.signInWithPassword(demo)).data.session!;
    const s2 = (await two.auth.signInWithPassword(demo)).data.session!;
    assert.equal((await one.auth.signOut()).error, null);
    const refresh = await post("/auth/v1/token?grant_type=refresh_token", { refresh_token: s2.refresh_token });
    assert.equal(refresh.status, 400);
    for (const token of [s1.access_token, s2.access_token]) {
      const res = await fetch(`${b.authUrl}/auth/v1/user`, { headers: { apikey: anonKey, authorization: `Bearer ${token}` } });
      assert.equal(res.status, 403);
    }
  });

  it("refuses expired, forged and missing access tokens and a missing or wrong key", async () => {
    const { access_token } = (await b.client().auth.signInWithPassword(demo)).data.session!;
    const expired = await expiredCopy(access_token, folderSecret(b.dataDir));
    const forged = await forgedCopy(access_token);
    const cases: [string, Record<string, string>, number, string][] = [
      ["expired", { apikey: anonKey, authorization: `Bearer ${expired}` }, 403, "bad_jwt"],
      ["forged", { apikey: anonKey, authorization: `Bearer ${forged}` }, 403, "bad_jwt"],
      ["none", { apikey: anonKey }, 401, "no_authorization"],
      ["no key", { authorization: `Bearer ${access_token}` }, 401, "no_api_key"],
      ["wrong key", { apikey: "x", authorization: `Bearer ${access_token}` }, 401, "invalid_api_key"],
    ];
    for (const [what, headers, status, code] of cases) {
      const res = await fetch(`${b.authUrl}/auth/v1/user`, { headers: { ...headers, "x-supabase-api-version": "2024-01-01" } });
      assert.equal(res.status, status, what);
      assert.equal(((await res.json()) as { code: string }).code, code, what);
    }
    const ok = await fetch(`${b.authUrl}/auth/v1/user`, { headers: { apikey: anonKey, authorization: `Bearer ${access_token}` } });
    assert.equal(ok.status, 200);
  });
});

describe("CORS", () => {
  const preflight = (origin: string, base = b.authUrl, path = "/auth/v1/token?grant_type=password") =>
    fetch(`${base}${path}`, {
      method: "OPTIONS",
      headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "apikey, authorization, content-type, x-client-info" },
    });

  it("grants the page's origins on both ports and no other", async () => {
    for (const origin of ["trelvik://localhost", "http://localhost:5173"])
      for (const base of [b.authUrl, b.webUrl]) {
        const res = await preflight(origin, base, base === b.webUrl ? "/api/me" : undefined);
        assert.equal(res.status, 204);
        assert.equal(res.headers.get("access-control-allow-origin"), origin);
        assert.equal(res.headers.get("access-control-allow-headers"), "apikey, authorization, content-type, x-client-info");
      }
    const other = await preflight("http://evil.example");
    assert.equal(other.headers.get("access-control-allow-origin"), null);
    const answer = await fetch(`${b.authUrl}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { origin: "trelvik://localhost", apikey: anonKey, "content-type": "application/json" },
      body: JSON.stringify(demo),
    });
    assert.equal(answer.headers.get("access-control-allow-origin"), "trelvik://localhost");
  });
});
