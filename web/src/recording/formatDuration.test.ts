import { describe, expect, it } from "vitest";
import { formatDuration } from "./formatDuration";

describe("formatDuration", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [60, "01:00"],
    [600, "10:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [6553, "1:49:13"],
    [36000 + 61, "10:01:01"],
    [100 * 3600, "100:00:00"],
  ])("%i s → %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    ["negative", -7.5],
    ["negative whole", -1],
    ["not a number", Number.NaN],
    ["infinite", Number.POSITIVE_INFINITY],
    ["absurdly long", 1e300],
    ["just over 100 hours", 100 * 3600 + 1],
  ])("a %s length shows as unknown, not digits", (_, seconds) => {
    expect(formatDuration(seconds)).toBe("--:--");
  });
});
