// Who is calling: the bearer token of a session, checked for signature, expiry and a session
// that still exists. Shared by sign-in, storage and the maker's API.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import type { DataFolder } from "./store/dataFolder.ts";
import type { Session, User } from "./store/records.ts";
import type { Tokens } from "./tokens.ts";

export type BearerProblem = "missing" | "expired" | "invalid" | "no-session" | "no-user";

export interface Caller {
  user: User;
  session: Session;
}

export function digest(secretText: string): string {
  return createHash("sha256").update(secretText).digest("hex");
}

export function randomToken(bytes = 24): string {
  return randomBytes(bytes).toString("base64url");
}

export function bearerToken(header: string | undefined): string | null {
  if (!header) return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m?.[1] ?? null;
}

export interface SessionAnswer {
  access_token: string;
  token_type: "bearer";
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: ReturnType<typeof userJson>;
}

/** A user as the sign-in service shows it. */
export function userJson(user: User) {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: user.confirmedAt,
    phone: "",
    confirmation_sent_at: user.confirmationSentAt,
    confirmed_at: user.confirmedAt,
    recovery_sent_at: user.recoverySentAt,
    last_sign_in_at: user.lastSignInAt,
    app_metadata: { provider: user.providers[0] ?? "email", providers: user.providers },
    user_metadata: { full_name: user.fullName, email: user.email, email_verified: user.confirmedAt !== null, sub: user.id },
    identities: user.providers.map((provider) => ({
      identity_id: digest(`${user.id}:${provider}`).slice(0, 32),
      id: user.id,
      user_id: user.id,
      identity_data: { email: user.email, sub: user.id },
      provider,
      email: user.email,
      created_at: user.createdAt,
      updated_at: user.updatedAt,
    })),
    created_at: user.createdAt,
    updated_at: user.updatedAt,
    is_anonymous: false,
  };
}

export class Identity {
  constructor(
    private readonly data: DataFolder,
    readonly tokens: Tokens,
  ) {}

  findUserByEmail(email: string): User | undefined {
    return this.data.auth.value.users.find((u) => u.email === email);
  }

  findUser(id: string): User | undefined {
    return this.data.auth.value.users.find((u) => u.id === id);
  }

  async authenticate(authorization: string | undefined): Promise<Caller | BearerProblem> {
    const token = bearerToken(authorization);
    if (!token) return "missing";
    const claims = await this.tokens.verifyAccess(token);
    if (typeof claims === "string") return claims;
    const auth = this.data.auth.value;
    const session = auth.sessions.find((s) => s.id === claims.session_id && s.userId === claims.sub);
    if (!session) return "no-session";
    const user = auth.users.find((u) => u.id === claims.sub);
    if (!user) return "no-user";
    return { user, session };
  }

  /** Starts a session for the user (a sign-in) and answers its tokens. */
  async startSession(userId: string, method: string): Promise<SessionAnswer> {
    const refresh = randomToken();
    const now = new Date().toISOString();
    const session: Session = { id: randomUUID(), userId, method, createdAt: now };
    const user = this.data.auth.update((auth) => {
      auth.sessions.push(session);
      auth.refreshTokens.push({ digest: digest(refresh), sessionId: session.id, used: false, createdAt: now });
      const u = auth.users.find((x) => x.id === userId);
      if (!u) throw new Error(`no user ${userId}`);
      u.lastSignInAt = now;
      return u;
    });
    return this.answer(user, session, refresh);
  }

  /** Answers new tokens for a session whose refresh token was just rotated. */
  async answer(user: User, session: Session, refreshToken: string): Promise<SessionAnswer> {
    const { token, expiresAt } = await this.tokens.signAccess(user, session.id, session.method);
    return {
      access_token: token,
      token_type: "bearer",
      expires_in: this.tokens.accessTokenTtlS,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }
}
