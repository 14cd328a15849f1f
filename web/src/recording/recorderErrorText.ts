/**
 * The text to show for a failed native command: its own text when it sent one (as it came),
 * else the message of an error object, else the operation's fallback.
 */
export function recorderErrorText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error.trim() ? error : fallback;
  if (error instanceof Error && error.message.trim()) return error.message;
  return fallback;
}
