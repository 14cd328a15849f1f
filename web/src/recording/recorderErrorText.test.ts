import { describe, expect, it } from "vitest";
import { recorderErrorText } from "./recorderErrorText";

describe("recorderErrorText", () => {
  it.each([
    ["a command's text, as it came", "  Ya hay una grabación en curso. ", "  Ya hay una grabación en curso. "],
    ["a blank text", "   ", "fallback"],
    ["an empty text", "", "fallback"],
    ["an error object", new Error("Esa grabación ya no está en el equipo."), "Esa grabación ya no está en el equipo."],
    ["an error with a blank message", new Error("  "), "fallback"],
    ["an object that only looks like an error", { message: "raw" }, "fallback"],
    ["null", null, "fallback"],
    ["a number", 42, "fallback"],
  ])("%s", (_, error, expected) => {
    expect(recorderErrorText(error, "fallback")).toBe(expected);
  });
});
