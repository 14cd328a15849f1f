// Tokens minted in tests with the data folder's own secret (expired ones) or a foreign one.
import { readFileSync } from "node:fs";
import path from "node:path";
import { SignJWT, decodeJwt } from "jose";

export function folderSecret(dataDir: string): Uint8Array {
  return Buffer.from(readFileSync(path.join(dataDir, "jwt-secret"), "utf8").trim(), "base64");
}

/** A copy of a real token with the same claims but an expiry in the past. */
export async function expiredCopy(token: string, secret: Uint8Array): Promise<string> {
  const claims = decodeJwt(token);
  const past = Math.floor(Date.now() / 1000) - 60;
  return new SignJWT({ ...claims, iat: past - 60, exp: past }).setProtectedHeader({ alg: "HS256", typ: "JWT" }).sign(secret);
}

/** A copy of a real token signed with another secret. */
export async function forgedCopy(token: string): Promise<string> {
  const claims = decodeJwt(token);
  return new SignJWT({ ...claims }).setProtectedHeader({ alg: "HS256", typ: "JWT" }).sign(new TextEncoder().encode("a".repeat(32)));
}
