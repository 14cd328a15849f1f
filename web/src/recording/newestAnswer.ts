// The recorder's lists come from commands that run on the native worker pool, so two requests
// can answer out of order: a late answer to an earlier request would bring back a card that was
// just deleted.

/**
 * A loader that asks `ask` and hands the answer (or `failed` when the request fails) to `apply`,
 * but only when no later call was made in the meantime: the newest request's answer wins.
 */
export function newestAnswer<T>(ask: () => Promise<T>, apply: (value: T) => void, failed: T): () => Promise<void> {
  let latest = 0;
  return async () => {
    const asked = ++latest;
    let value: T;
    try {
      value = await ask();
    } catch {
      value = failed;
    }
    if (asked === latest) apply(value);
  };
}
