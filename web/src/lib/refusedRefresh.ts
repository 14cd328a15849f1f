// Word from the backend fetch to the session holder that the hosted backend refused to renew a
// session: it no longer knows the refresh token (the session was ended on the server, or ran
// out for good). The backend client keeps such a session quietly while its access token lasts;
// the page ends it at once instead.

type Listener = (refreshToken: string) => void;

const listeners = new Set<Listener>();
// The client starts refreshing as the page loads, possibly before anyone listens.
let lastRefused: string | null = null;

/** A refresh answered with a client error other than a time-out or a rate limit: the server
 *  will not renew that token, however often it is asked. */
export function refusesRefresh(status: number): boolean {
  return status >= 400 && status < 500 && status !== 408 && status !== 429;
}

/** Calls `listener` with each refused refresh token, starting with the last one refused before
 *  it came (the listener tells whether that one still matters); gives the operation that stops
 *  it. */
export function onRefusedRefresh(listener: Listener): () => void {
  listeners.add(listener);
  if (lastRefused !== null) listener(lastRefused);
  return () => listeners.delete(listener);
}

export function reportRefusedRefresh(refreshToken: string): void {
  lastRefused = refreshToken;
  for (const listener of [...listeners]) listener(refreshToken);
}
