const twoDigits = (value: number) => String(value).padStart(2, "0");

/** Whole seconds as "MM:SS", or "H:MM:SS" from one hour on (59 → 00:59, 6553 → 1:49:13). */
export function formatDuration(totalSeconds: number): string {
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor((totalSeconds % 3600) / 60);
  const seconds = totalSeconds % 60;
  const clock = `${twoDigits(minutes)}:${twoDigits(seconds)}`;
  return hours > 0 ? `${hours}:${clock}` : clock;
}
