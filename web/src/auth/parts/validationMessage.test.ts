import { describe, expect, it } from "vitest";
import { validationMessage } from "./validationMessage";

const passing: ValidityState = {
  badInput: false, customError: false, patternMismatch: false, rangeOverflow: false, rangeUnderflow: false,
  stepMismatch: false, tooLong: false, tooShort: false, typeMismatch: false, valid: true, valueMissing: false,
};

describe("validationMessage", () => {
  // The checks a web view may report, including those jsdom never does (tooShort counts only
  // text the user typed).
  it.each([
    [{ valueMissing: true }, "email", "Completa este campo."],
    [{ typeMismatch: true }, "email", "Escribe un correo válido, como nombre@empresa.com."],
    [{ tooShort: true }, "password", "Escribe al menos 6 caracteres."],
    [{ tooShort: true }, "text", "Escribe al menos 6 caracteres."],
    [{ tooLong: true }, "text", "Escribe como mucho 40 caracteres."],
    [{ patternMismatch: true }, "text", "Revisa este campo."],
    // The first failed check speaks: a missing value before its type.
    [{ valueMissing: true, typeMismatch: true }, "email", "Completa este campo."],
    [{}, "email", ""],
    // Only a sentence of the page's own makes a field invalid by itself; it is not repeated.
    [{ customError: true }, "email", ""],
  ])("%o on a %s input → %j", (failed, type, expected) => {
    const validity = { ...passing, ...failed, valid: Object.keys(failed).length === 0 };
    expect(validationMessage({ validity, type, minLength: 6, maxLength: 40 })).toBe(expected);
  });
});
