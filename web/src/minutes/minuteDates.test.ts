import { afterEach, describe, expect, it, vi } from "vitest";
import { formatMinuteDate, relativeDayLabel } from "./minuteDates";

const hourMs = 3_600_000;

afterEach(() => {
  vi.useRealTimers();
});

describe("relativeDayLabel", () => {
  // [case, now (local), age in hours, expected]
  it.each<[string, Date, number, "Hoy" | "Ayer" | null]>([
    ["earlier today", new Date(2026, 5, 10, 22, 0), 20, "Hoy"],
    ["a minute ago", new Date(2026, 5, 10, 0, 30), 1 / 60, "Hoy"],
    ["23 hours ago on yesterday's date", new Date(2026, 5, 10, 10, 0), 23, "Ayer"],
    ["30 hours ago, two dates back", new Date(2026, 5, 10, 2, 0), 30, "Ayer"],
    ["47 hours ago on the day before today", new Date(2026, 5, 10, 23, 30), 47, "Ayer"],
    ["47 hours ago, two dates back", new Date(2026, 5, 10, 10, 0), 47, null],
    ["37 hours ago, two dates back", new Date(2026, 5, 10, 2, 0), 37, null],
    ["50 hours ago", new Date(2026, 5, 10, 23, 30), 50, null],
    ["46 hours ago across a month's end", new Date(2026, 6, 1, 23, 0), 46, "Ayer"],
    ["45.5 hours ago across a year's end", new Date(2027, 0, 1, 22, 0), 45.5, "Ayer"],
    // A clock a little behind the server's: dated just after now.
    ["a few minutes ahead, across midnight", new Date(2026, 5, 10, 23, 58), -5 / 60, "Hoy"],
    ["a few minutes ahead, the same day", new Date(2026, 5, 10, 12, 0), -5 / 60, "Hoy"],
  ])("%s", (_, now, ageHours, expected) => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
    const createdAt = new Date(now.getTime() - ageHours * hourMs).toISOString();
    expect(relativeDayLabel(createdAt)).toBe(expected);
  });

  it("gives no badge for a date it cannot read", () => {
    expect(relativeDayLabel("no es una fecha")).toBeNull();
  });
});

describe("formatMinuteDate", () => {
  it("writes day, short month, year and two-digit time in the local zone", () => {
    const text = formatMinuteDate(new Date(2026, 0, 5, 14, 7).toISOString()).replace(/\s+/g, " ");
    expect(text).toBe("5 de ene de 2026, 02:07 p. m.");
  });

  it("shows an unreadable date as it came instead of failing", () => {
    expect(formatMinuteDate("mañana")).toBe("mañana");
  });
});
