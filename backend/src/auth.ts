// The hosted backend's sign-in service under /auth/v1: password, refresh and code grants,
// sign-up and recovery mails, the current user, sign-out, and provider sign-in through a local
// consent page. Answers and errors are in the wire form the backend's client library reads.
import type { IncomingMessage } from "node:http";
import { randomUUID } from "node:crypto";
import { z } from "zod";
import { BodyProblem, readJson } from "./http/body.ts";
import { escapeHtml, htmlPage, redirect, sendEmpty, sendHtml, sendJson } from "./http/reply.ts";
import { route, type RequestContext } from "./http/router.ts";
import { digest, randomToken, userJson, type Identity } from "./identity.ts";
import type { Outbox } from "./outbox.ts";
import { readChallenge, verifierMatches, type Challenge } from "./pkce.ts";
import { hashPassword, verifyPassword } from "./passwords.ts";
import type { Redirects } from "./redirects.ts";
import type { Service } from "./service.ts";
import type { DataFolder } from "./store/dataFolder.ts";
import type { User } from "./store/records.ts";

const bodyLimit = 64 * 1024;
const flowStateTtlMs = 5 * 60_000;
const consentTtlMs = 10 * 60_000;
const mailLinkTtlMs = 24 * 3600_000;
const apiVersion = "2024-01-01";
export const providers: Record<string, string> = { google: "Google", apple: "Apple" };

export class AuthError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

/** The error body: the current form when the client asks for that API version, else the old one. */
export function sendAuthError(ctx: RequestContext, error: AuthError): void {
  const asked = ctx.req.headers["x-supabase-api-version"];
  if (typeof asked === "string" && asked >= apiVersion)
    sendJson(ctx.res, error.status, { code: error.code, message: error.message, ...error.extra }, { "X-Supabase-Api-Version": apiVersion });
  else sendJson(ctx.res, error.status, { code: error.status, error_code: error.code, msg: error.message, ...error.extra });
}

const invalidCredentials = () => new AuthError(400, "invalid_credentials", "Invalid login credentials");
const invalidEmail = () => new AuthError(400, "validation_failed", "Unable to validate email address: invalid format");

function normaliseEmail(value: unknown): string {
  if (typeof value !== "string") throw invalidEmail();
  const email = value.trim().toLowerCase();
  // eslint-disable-next-line no-control-regex
  if (email.length > 254 || !/^[^\s@\u0000-\u001f\u007f]+@[^\s@.\u0000-\u001f\u007f]+(\.[^\s@.\u0000-\u001f\u007f]+)+$/.test(email))
    throw invalidEmail();
  return email;
}

function checkNewPassword(value: unknown): string {
  if (typeof value !== "string") throw new AuthError(400, "validation_failed", "Signup requires a valid password");
  if ([...value].length < 6)
    throw new AuthError(422, "weak_password", "Password should be at least 6 characters.", {
      weak_password: { reasons: ["length"] },
    });
  if (Buffer.byteLength(value) > 72) throw new AuthError(422, "validation_failed", "Password cannot be longer than 72 characters");
  return value;
}

function challengeOf(body: Record<string, unknown>): Challenge | null {
  const c = readChallenge(body.code_challenge, body.code_challenge_method);
  if (c === null) throw new AuthError(400, "validation_failed", "Invalid code_challenge or code_challenge_method");
  return c === "none" ? null : c;
}

function asObject(value: unknown): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value))
    throw new AuthError(400, "bad_json", "Could not parse request body as JSON: expected an object");
  return value as Record<string, unknown>;
}

async function jsonBody(ctx: RequestContext): Promise<Record<string, unknown>> {
  return asObject(await readJson(ctx.req, bodyLimit, ctx.record));
}

function stringField(body: Record<string, unknown>, key: string): string {
  const v = body[key];
  if (typeof v !== "string" || v === "") throw new AuthError(400, "validation_failed", `${key} is required and must be a string`);
  return v;
}

function checkApiKey(req: IncomingMessage, url: URL, anonKey: string): void {
  const key = req.headers.apikey ?? url.searchParams.get("apikey");
  if (key === undefined || key === null || key === "") throw new AuthError(401, "no_api_key", "No API key found in request");
  if (key !== anonKey) throw new AuthError(401, "invalid_api_key", "Invalid API key");
}

export interface AuthDeps {
  data: DataFolder;
  identity: Identity;
  outbox: Outbox;
  redirects: Redirects;
  anonKey: string;
  publicUrl: string;
}

export function authService(deps: AuthDeps): Service {
  const { data, identity, outbox, redirects } = deps;
  const base = `${deps.publicUrl}/auth/v1`;

  async function caller(ctx: RequestContext) {
    const who = await identity.authenticate(ctx.req.headers.authorization);
    switch (who) {
      case "missing":
        throw new AuthError(401, "no_authorization", "This endpoint requires a valid Bearer token");
      case "expired":
        throw new AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
      case "invalid":
        throw new AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
      case "no-session":
        throw new AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
      case "no-user":
        throw new AuthError(404, "user_not_found", "User from sub claim in JWT does not exist");
      default:
        return who;
    }
  }

  /** Makes the one-time link of a mail and sends it; the caller has checked the rate limit. */
  function mailLink(
    user: User,
    kind: "signup" | "recovery",
    redirectTo: string,
    challenge: Challenge | null,
  ): void {
    const token = randomToken();
    const now = new Date().toISOString();
    data.auth.update((auth) => {
      auth.mailTokens = auth.mailTokens.filter((t) => !(t.userId === user.id && t.kind === kind));
      auth.mailTokens.push({
        tokenDigest: digest(token),
        userId: user.id,
        kind,
        redirectTo,
        challenge: challenge?.challenge ?? null,
        challengeMethod: challenge?.method ?? null,
        createdAt: now,
      });
      const u = auth.users.find((x) => x.id === user.id);
      if (u && kind === "signup") u.confirmationSentAt = now;
      if (u && kind === "recovery") u.recoverySentAt = now;
    });
    const link = `${base}/verify?${new URLSearchParams({ token, type: kind, redirect_to: redirectTo })}`;
    outbox.send({
      to: user.email,
      kind,
      subject: kind === "signup" ? "Confirma tu cuenta de Trelvik" : "Restablece tu contraseña de Trelvik",
      link,
    });
  }

  function checkMailLimit(email: string): void {
    if (!outbox.allows(email)) throw new AuthError(429, "over_email_send_rate_limit", "email rate limit exceeded");
  }

  /** Sends the browser back after a confirmed link or consent: with a code, or with tokens. */
  async function returnSignedIn(ctx: RequestContext, userId: string, target: string, challenge: Challenge | null, method: string, type: string) {
    if (challenge) {
      const code = randomUUID();
      data.auth.update((auth) => {
        auth.flowStates.push({
          codeDigest: digest(code),
          userId,
          challenge: challenge.challenge,
          challengeMethod: challenge.method,
          method,
          createdAt: new Date().toISOString(),
        });
      });
      redirect(ctx.res, redirects.withQuery(target, { code }));
      return;
    }
    const s = await identity.startSession(userId, method);
    redirect(
      ctx.res,
      redirects.withFragment(target, {
        access_token: s.access_token,
        expires_at: String(s.expires_at),
        expires_in: String(s.expires_in),
        refresh_token: s.refresh_token,
        token_type: "bearer",
        type,
      }),
    );
  }

  async function passwordGrant(ctx: RequestContext) {
    const body = await jsonBody(ctx);
    if (typeof body.email !== "string" || typeof body.password !== "string")
      throw new AuthError(400, "validation_failed", "An email address and a password are required");
    const user = identity.findUserByEmail(body.email.trim().toLowerCase());
    if (!user || !user.passwordHash || !verifyPassword(body.password, user.passwordHash)) throw invalidCredentials();
    if (!user.confirmedAt) throw new AuthError(400, "email_not_confirmed", "Email not confirmed");
    sendJson(ctx.res, 200, await identity.startSession(user.id, "password"));
  }

  async function refreshGrant(ctx: RequestContext) {
    const body = await jsonBody(ctx);
    const token = stringField(body, "refresh_token");
    const d = digest(token);
    const auth = data.auth.value;
    const held = auth.refreshTokens.find((t) => t.digest === d);
    const session = held && auth.sessions.find((s) => s.id === held.sessionId);
    const user = session && auth.users.find((u) => u.id === session.userId);
    if (!held || !session || !user)
      throw new AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (held.used) throw new AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    const next = randomToken();
    data.auth.update((a) => {
      const t = a.refreshTokens.find((x) => x.digest === d);
      if (t) t.used = true;
      a.refreshTokens.push({ digest: digest(next), sessionId: session.id, used: false, createdAt: new Date().toISOString() });
    });
    sendJson(ctx.res, 200, await identity.answer(user, session, next));
  }

  async function pkceGrant(ctx: RequestContext) {
    const body = await jsonBody(ctx);
    const code = stringField(body, "auth_code");
    const verifier = stringField(body, "code_verifier");
    const d = digest(code);
    const flow = data.auth.value.flowStates.find((f) => f.codeDigest === d);
    if (!flow) throw new AuthError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    if (Date.now() - Date.parse(flow.createdAt) > flowStateTtlMs)
      throw new AuthError(400, "flow_state_expired", "invalid flow state, flow state has expired");
    if (!verifierMatches(verifier, { challenge: flow.challenge, method: flow.challengeMethod }))
      throw new AuthError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    data.auth.update((a) => {
      a.flowStates = a.flowStates.filter((f) => f.codeDigest !== d);
    });
    sendJson(ctx.res, 200, await identity.startSession(flow.userId, flow.method));
  }

  async function token(ctx: RequestContext) {
    const grant = ctx.url.searchParams.get("grant_type");
    if (grant === "password") return passwordGrant(ctx);
    if (grant === "refresh_token") return refreshGrant(ctx);
    if (grant === "pkce") return pkceGrant(ctx);
    throw new AuthError(400, "validation_failed", "unsupported_grant_type");
  }

  async function signup(ctx: RequestContext) {
    const body = await jsonBody(ctx);
    const email = normaliseEmail(body.email);
    const password = checkNewPassword(body.password);
    const meta = body.data === undefined || body.data === null ? {} : body.data;
    if (typeof meta !== "object" || Array.isArray(meta)) throw new AuthError(400, "validation_failed", "data must be an object");
    const fullName = (meta as Record<string, unknown>).full_name ?? "";
    if (typeof fullName !== "string" || fullName.length > 200)
      throw new AuthError(400, "validation_failed", "data.full_name must be a text of at most 200 characters");
    const challenge = challengeOf(body);
    const target = redirects.allowed(ctx.url.searchParams.get("redirect_to"));
    const existing = identity.findUserByEmail(email);
    if (existing?.confirmedAt) throw new AuthError(422, "user_already_exists", "User already registered");
    checkMailLimit(email);
    let user = existing;
    if (!user) {
      const now = new Date().toISOString();
      const created: User = {
        id: randomUUID(),
        email,
        passwordHash: hashPassword(password),
        fullName: fullName.trim(),
        plan: "free",
        confirmedAt: null,
        confirmationSentAt: null,
        recoverySentAt: null,
        lastSignInAt: null,
        providers: ["email"],
        createdAt: now,
        updatedAt: now,
      };
      data.auth.update((a) => {
        a.users.push(created);
      });
      user = created;
    }
    mailLink(user, "signup", target, challenge);
    sendJson(ctx.res, 200, userJson(identity.findUser(user.id) ?? user));
  }

  async function recover(ctx: RequestContext) {
    const body = await jsonBody(ctx);
    const email = normaliseEmail(body.email);
    const challenge = challengeOf(body);
    const target = redirects.allowed(ctx.url.searchParams.get("redirect_to"));
    checkMailLimit(email);
    // An unknown address gets the same answer, so the route does not tell who has an account.
    const user = identity.findUserByEmail(email);
    if (user) mailLink(user, "recovery", target, challenge);
    sendJson(ctx.res, 200, {});
  }

  async function getUser(ctx: RequestContext) {
    const { user } = await caller(ctx);
    sendJson(ctx.res, 200, userJson(user));
  }

  async function logout(ctx: RequestContext) {
    const scope = ctx.url.searchParams.get("scope") ?? "global";
    if (!["global", "local", "others"].includes(scope))
      throw new AuthError(400, "validation_failed", "Unsupported logout scope");
    await readJson(ctx.req, bodyLimit, ctx.record);
    const { user, session } = await caller(ctx);
    data.auth.update((a) => {
      const ended = new Set(
        a.sessions
          .filter((s) => s.userId === user.id)
          .filter((s) => (scope === "global" ? true : scope === "local" ? s.id === session.id : s.id !== session.id))
          .map((s) => s.id),
      );
      a.sessions = a.sessions.filter((s) => !ended.has(s.id));
      a.refreshTokens = a.refreshTokens.filter((t) => !ended.has(t.sessionId));
    });
    sendEmpty(ctx.res, 204);
  }

  function authorize(ctx: RequestContext) {
    const q = ctx.url.searchParams;
    const provider = q.get("provider") ?? "";
    const label = providers[provider];
    if (!label) throw new AuthError(400, "validation_failed", "Unsupported provider: provider is not enabled");
    const c = readChallenge(q.get("code_challenge") ?? undefined, q.get("code_challenge_method") ?? undefined);
    if (c === null) throw new AuthError(400, "validation_failed", "Invalid code_challenge or code_challenge_method");
    const target = redirects.allowed(q.get("redirect_to"));
    const id = randomToken();
    const now = Date.now();
    data.auth.update((a) => {
      a.consents = a.consents.filter((x) => now - Date.parse(x.createdAt) < consentTtlMs);
      a.consents.push({
        idDigest: digest(id),
        provider,
        redirectTo: target,
        challenge: c === "none" ? null : c.challenge,
        challengeMethod: c === "none" ? null : c.method,
        createdAt: new Date(now).toISOString(),
      });
    });
    const accounts = data.auth.value.users.filter((u) => u.confirmedAt !== null);
    const links = accounts
      .map((u) => {
        const href = `${base}/authorize/continue?${new URLSearchParams({ consent: id, email: u.email })}`;
        return `<p><a class="button" href="${escapeHtml(href)}">Continuar como ${escapeHtml(u.email)}</a></p>`;
      })
      .join("\n");
    const cancel = `${base}/authorize/cancel?${new URLSearchParams({ consent: id })}`;
    sendHtml(
      ctx.res,
      200,
      htmlPage(
        `Iniciar sesión con ${label}`,
        `<h1>Iniciar sesión con ${escapeHtml(label)}</h1>
<p>Servicio local de desarrollo: elige la cuenta con la que ${escapeHtml(label)} te identifica.</p>
${links}
<p><a class="button secondary" href="${escapeHtml(cancel)}">Cancelar</a></p>`,
      ),
    );
  }

  function takeConsent(ctx: RequestContext) {
    const id = ctx.url.searchParams.get("consent") ?? "";
    const d = digest(id);
    const consent = data.auth.value.consents.find((c) => c.idDigest === d);
    if (!consent || Date.now() - Date.parse(consent.createdAt) > consentTtlMs)
      throw new AuthError(404, "flow_state_not_found", "This sign-in has expired or was already used; start it again");
    return consent;
  }

  async function consentContinue(ctx: RequestContext) {
    const consent = takeConsent(ctx);
    const user = identity.findUserByEmail((ctx.url.searchParams.get("email") ?? "").toLowerCase());
    if (!user || !user.confirmedAt) throw new AuthError(404, "user_not_found", "No confirmed account has that address");
    data.auth.update((a) => {
      a.consents = a.consents.filter((c) => c.idDigest !== consent.idDigest);
      const u = a.users.find((x) => x.id === user.id);
      if (u && !u.providers.includes(consent.provider)) u.providers.push(consent.provider);
    });
    const challenge = consent.challenge && consent.challengeMethod ? { challenge: consent.challenge, method: consent.challengeMethod } : null;
    await returnSignedIn(ctx, user.id, consent.redirectTo, challenge, "oauth", "signin");
  }

  function consentCancel(ctx: RequestContext) {
    const consent = takeConsent(ctx);
    data.auth.update((a) => {
      a.consents = a.consents.filter((c) => c.idDigest !== consent.idDigest);
    });
    redirect(
      ctx.res,
      redirects.withQuery(consent.redirectTo, { error: "access_denied", error_description: "El usuario canceló el inicio de sesión" }),
    );
  }

  async function verify(ctx: RequestContext) {
    const q = ctx.url.searchParams;
    const type = q.get("type");
    const d = digest(q.get("token") ?? "");
    const held = data.auth.value.mailTokens.find((t) => t.tokenDigest === d && t.kind === type);
    const user = held && identity.findUser(held.userId);
    if (!held || !user || Date.now() - Date.parse(held.createdAt) > mailLinkTtlMs) {
      redirect(
        ctx.res,
        redirects.withFragment(redirects.allowed(q.get("redirect_to")), {
          error: "access_denied",
          error_code: "otp_expired",
          error_description: "Email link is invalid or has expired",
        }),
      );
      return;
    }
    const now = new Date().toISOString();
    data.auth.update((a) => {
      a.mailTokens = a.mailTokens.filter((t) => t.tokenDigest !== d);
      const u = a.users.find((x) => x.id === user.id);
      if (u && !u.confirmedAt) u.confirmedAt = now;
    });
    const challenge = held.challenge && held.challengeMethod ? { challenge: held.challenge, method: held.challengeMethod } : null;
    await returnSignedIn(ctx, user.id, held.redirectTo, challenge, held.kind === "signup" ? "email/signup" : "recovery", held.kind);
  }

  const withKey =
    (handler: (ctx: RequestContext) => Promise<void> | void) =>
    (ctx: RequestContext) => {
      checkApiKey(ctx.req, ctx.url, deps.anonKey);
      return handler(ctx);
    };

  return {
    prefix: "/auth/v1/",
    routes: [
      route("GET", /^\/auth\/v1\/health$/, (ctx) => sendJson(ctx.res, 200, { name: "trelvik-local-auth", description: "local sign-in service" })),
      route("POST", /^\/auth\/v1\/token$/, withKey(token)),
      route("POST", /^\/auth\/v1\/signup$/, withKey(signup)),
      route("POST", /^\/auth\/v1\/recover$/, withKey(recover)),
      route("GET", /^\/auth\/v1\/user$/, withKey(getUser)),
      route("POST", /^\/auth\/v1\/logout$/, withKey(logout)),
      route("GET", /^\/auth\/v1\/authorize$/, authorize),
      route("GET", /^\/auth\/v1\/authorize\/continue$/, consentContinue),
      route("GET", /^\/auth\/v1\/authorize\/cancel$/, consentCancel),
      route("GET", /^\/auth\/v1\/verify$/, verify),
    ],
    fail(ctx, error) {
      if (error instanceof AuthError) return sendAuthError(ctx, error);
      if (error instanceof BodyProblem) {
        const status = error.kind === "too_large" ? 413 : 400;
        return sendAuthError(ctx, new AuthError(status, error.kind === "too_large" ? "request_too_large" : "bad_json", error.message));
      }
      if (error instanceof z.ZodError) return sendAuthError(ctx, new AuthError(400, "validation_failed", error.message));
      throw error;
    },
    notFound(ctx) {
      sendAuthError(ctx, new AuthError(404, "not_found", "Not found"));
    },
  };
}
