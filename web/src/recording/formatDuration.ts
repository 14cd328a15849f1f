const twoDigits = (value: number) => String(value).padStart(2, "0");

/** Longer than any recording can last: a stored length beyond it is a damaged value. */
const longestPlausibleSeconds = 100 * 3600;
/** Shown for a length that cannot be a real one (negative, not a number, absurdly long). */
export const unknownDuration = "--:--";

/** Whole seconds as "MM:SS", or "H:MM:SS" from one hour on (59 → 00:59, 6553 → 1:49:13). */
export function formatDuration(totalSeconds: number): string {
  if (!Number.isFinite(totalSeconds) || totalSeconds < 0 || totalSeconds > longestPlausibleSeconds) {
    return unknownDuration;
  }
  const whole = Math.floor(totalSeconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const seconds = whole % 60;
  const clock = `${twoDigits(minutes)}:${twoDigits(seconds)}`;
  return hours > 0 ? `${hours}:${clock}` : clock;
}
