/** A signal that aborts after `ms` with a TimeoutError carrying `message`. Like
 *  AbortSignal.timeout, but on the page's own timers, so that tests can run the clock. */
export function timeoutSignal(ms: number, message = "signal timed out"): AbortSignal {
  const controller = new AbortController();
  setTimeout(() => controller.abort(new DOMException(message, "TimeoutError")), ms);
  return controller.signal;
}
