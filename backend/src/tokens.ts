// Signed tokens: access tokens of sessions and the tokens of signed storage links, both HS256
// with the data folder's secret, told apart by issuer so one can never pass for the other.
import { SignJWT, jwtVerify, errors } from "jose";

export interface AccessClaims {
  sub: string;
  session_id: string;
  email: string;
  exp: number;
}

export type TokenProblem = "expired" | "invalid";

export class Tokens {
  constructor(
    private readonly secret: Uint8Array,
    private readonly authIssuer: string,
    private readonly storageIssuer: string,
    private readonly accessTtlS: number,
  ) {}

  get accessTokenTtlS(): number {
    return this.accessTtlS;
  }

  async signAccess(
    user: { id: string; email: string; fullName: string; providers: string[] },
    sessionId: string,
    method: string,
  ): Promise<{ token: string; expiresAt: number }> {
    const now = Math.floor(Date.now() / 1000);
    const expiresAt = now + this.accessTtlS;
    const token = await new SignJWT({
      email: user.email,
      phone: "",
      app_metadata: { provider: user.providers[0] ?? "email", providers: user.providers },
      user_metadata: { full_name: user.fullName },
      role: "authenticated",
      aal: "aal1",
      amr: [{ method, timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    })
      .setProtectedHeader({ alg: "HS256", typ: "JWT" })
      .setIssuer(this.authIssuer)
      .setAudience("authenticated")
      .setSubject(user.id)
      .setIssuedAt(now)
      .setExpirationTime(expiresAt)
      .sign(this.secret);
    return { token, expiresAt };
  }

  async verifyAccess(token: string): Promise<AccessClaims | TokenProblem> {
    try {
      const { payload } = await jwtVerify(token, this.secret, {
        algorithms: ["HS256"],
        issuer: this.authIssuer,
        audience: "authenticated",
      });
      const { sub, session_id, email, exp } = payload as Record<string, unknown>;
      if (typeof sub !== "string" || typeof session_id !== "string" || typeof email !== "string" || typeof exp !== "number")
        return "invalid";
      return { sub, session_id, email, exp };
    } catch (error) {
      return error instanceof errors.JWTExpired ? "expired" : "invalid";
    }
  }

  async signObjectUrl(objectUrl: string, expiresInS: number): Promise<string> {
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT({ url: objectUrl })
      .setProtectedHeader({ alg: "HS256", typ: "JWT" })
      .setIssuer(this.storageIssuer)
      .setIssuedAt(now)
      .setExpirationTime(now + expiresInS)
      .sign(this.secret);
  }

  /** The `bucket/path` the token was made for, or why it is refused. */
  async verifyObjectUrl(token: string): Promise<string | TokenProblem> {
    try {
      const { payload } = await jwtVerify(token, this.secret, { algorithms: ["HS256"], issuer: this.storageIssuer });
      return typeof payload.url === "string" ? payload.url : "invalid";
    } catch (error) {
      return error instanceof errors.JWTExpired ? "expired" : "invalid";
    }
  }
}
