// The form checks' sentences. The web view words its own bubbles in the system's language
// ("Fill out this field" on a machine without a Spanish locale), so each field gives the web
// view its Spanish sentence when a check fails, and takes it back as soon as the text changes.
import type { FormEvent, FormEventHandler } from "react";

type CheckedInput = Pick<HTMLInputElement, "validity" | "type" | "minLength" | "maxLength">;

/** The sentence for the first check the input fails; empty when it passes them all. */
export function validationMessage({ validity, type, minLength, maxLength }: CheckedInput): string {
  if (validity.valueMissing) return "Completa este campo.";
  if (validity.typeMismatch && type === "email") return "Escribe un correo válido, como nombre@empresa.com.";
  if (validity.tooShort) return `Escribe al menos ${minLength} caracteres.`;
  if (validity.tooLong) return `Escribe como mucho ${maxLength} caracteres.`;
  if (!validity.valid && !validity.customError) return "Revisa este campo.";
  return "";
}

interface CheckHandlers {
  onInvalid?: FormEventHandler<HTMLInputElement>;
  onInput?: FormEventHandler<HTMLInputElement>;
}

/** An input's invalid and input handlers (the caller's own still run): when a check fails the
 *  web view shows this sentence instead of its own; a change takes it back, as a sentence set
 *  before would keep the field invalid. */
export function spanishChecks({ onInvalid, onInput }: CheckHandlers): Required<CheckHandlers> {
  return {
    onInvalid: (event: FormEvent<HTMLInputElement>) => {
      const input = event.currentTarget;
      input.setCustomValidity("");
      input.setCustomValidity(validationMessage(input));
      onInvalid?.(event);
    },
    onInput: (event: FormEvent<HTMLInputElement>) => {
      event.currentTarget.setCustomValidity("");
      onInput?.(event);
    },
  };
}
