// Proof keys for code exchange: the challenge a client sent with its request, and the check of
// the verifier it shows when it exchanges the code.
import { createHash, timingSafeEqual } from "node:crypto";

export type ChallengeMethod = "s256" | "plain";

export interface Challenge {
  challenge: string;
  method: ChallengeMethod;
}

/** Reads the pair from a request; "none" when neither is given, null when malformed. */
export function readChallenge(challenge: unknown, method: unknown): Challenge | "none" | null {
  if ((challenge === undefined || challenge === null || challenge === "") && (method === undefined || method === null || method === ""))
    return "none";
  if (typeof challenge !== "string" || !/^[A-Za-z0-9._~-]{43,128}$/.test(challenge)) return null;
  if (typeof method !== "string") return null;
  const m = method.toLowerCase();
  if (m !== "s256" && m !== "plain") return null;
  return { challenge, method: m };
}

export function verifierMatches(verifier: string, expected: Challenge): boolean {
  const shown =
    expected.method === "s256" ? createHash("sha256").update(verifier).digest("base64url") : verifier;
  const a = Buffer.from(shown);
  const b = Buffer.from(expected.challenge);
  return a.length === b.length && timingSafeEqual(a, b);
}
