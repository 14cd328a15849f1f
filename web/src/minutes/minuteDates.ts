const minuteDateFormat = new Intl.DateTimeFormat("es-CO", {
  day: "numeric",
  month: "short",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

const hourMs = 3_600_000;

function isSameLocalDate(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The creation time in the local time zone, as people in Colombia write it. */
export function formatMinuteDate(createdAt: string): string {
  const date = new Date(createdAt);
  // Intl refuses an invalid date; one bad record must not take the whole list down.
  return Number.isNaN(date.getTime()) ? createdAt : minuteDateFormat.format(date);
}

/**
 * "Hoy" for a minute of today's date younger than a day, and for one dated after now (a clock a
 * little behind the server's); "Ayer" for one younger than two days
 * that is of yesterday's date (by the local calendar, also across a month's or a year's end) or
 * younger than 36 hours; otherwise none.
 */
export function relativeDayLabel(createdAt: string): "Hoy" | "Ayer" | null {
  const created = new Date(createdAt);
  const now = new Date();
  const ageHours = (now.getTime() - created.getTime()) / hourMs;
  if (Number.isNaN(ageHours)) return null;
  if (ageHours < 0) return "Hoy";
  if (ageHours < 24 && isSameLocalDate(created, now)) return "Hoy";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (ageHours < 48 && (isSameLocalDate(created, yesterday) || ageHours < 36)) return "Ayer";
  return null;
}
