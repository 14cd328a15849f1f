import { useState } from "react";
import type { InputHTMLAttributes, KeyboardEvent, ReactNode } from "react";
import { EyeIcon } from "@phosphor-icons/react/dist/csr/Eye";
import { EyeSlashIcon } from "@phosphor-icons/react/dist/csr/EyeSlash";
import { mergeClassNames } from "../../ui/mergeClassNames";
import { spanishChecks } from "./validationMessage";

interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id"> {
  id: string;
  label: string;
  action?: ReactNode;
  hint?: ReactNode;
}

const inputClasses =
  "min-h-[38px] w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-400 outline-none transition focus:border-brand-500 focus:ring-2 focus:ring-brand-500/25 dark:border-white/15 dark:bg-white/5 dark:text-slate-100 dark:placeholder:text-slate-500 dark:focus:border-brand-400";

/** Label (with an optional action at the far end), the input, and an optional hint line. */
export function FieldFrame({
  id,
  label,
  action,
  hint,
  hintId,
  children,
}: {
  id: string;
  label: string;
  action?: ReactNode;
  hint?: ReactNode;
  hintId?: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-(--auth-label-gap)">
      <div className="flex items-baseline justify-between gap-3">
        <label htmlFor={id} className="text-sm font-medium text-slate-700 dark:text-slate-300">
          {label}
        </label>
        {action}
      </div>
      {children}
      {hint && (
        <p id={hintId} className="text-xs text-slate-500 dark:text-slate-400">
          {hint}
        </p>
      )}
    </div>
  );
}

export function TextField({ id, label, action, hint, className, ...input }: FieldProps) {
  const hintId = `${id}-hint`;
  return (
    <FieldFrame id={id} label={label} action={action} hint={hint} hintId={hintId}>
      <input
        {...input}
        {...spanishChecks(input)}
        id={id}
        aria-describedby={hint ? hintId : input["aria-describedby"]}
        className={mergeClassNames(inputClasses, className)}
      />
    </FieldFrame>
  );
}

/** The e-mail field every sign-in form opens with. */
export function EmailField(props: Omit<FieldProps, "label" | "type">) {
  return (
    <TextField label="Correo" type="email" required autoComplete="email" placeholder="nombre@empresa.com" {...props} />
  );
}

/** A password input that can show its text and warns while Caps Lock is on. */
export function PasswordField({ id, label, action, hint, className, onKeyDown, onKeyUp, onBlur, ...input }: FieldProps) {
  const [shown, setShown] = useState(false);
  const [capsLock, setCapsLock] = useState(false);
  const hintId = `${id}-hint`;
  const capsLockId = `${id}-caps-lock`;
  const describedBy = [hint ? hintId : null, capsLock ? capsLockId : null].filter(Boolean).join(" ");
  const readCapsLock = (event: KeyboardEvent<HTMLInputElement>) =>
    setCapsLock(event.getModifierState("CapsLock"));
  const toggleLabel = shown ? "Ocultar contraseña" : "Mostrar contraseña";
  const ToggleIcon = shown ? EyeSlashIcon : EyeIcon;

  return (
    <FieldFrame id={id} label={label} action={action} hint={hint} hintId={hintId}>
      <div className="relative">
        <input
          {...input}
          {...spanishChecks(input)}
          id={id}
          type={shown ? "text" : "password"}
          aria-describedby={describedBy || undefined}
          className={mergeClassNames(inputClasses, "pr-10", className)}
          onKeyDown={(event) => {
            readCapsLock(event);
            onKeyDown?.(event);
          }}
          onKeyUp={(event) => {
            readCapsLock(event);
            onKeyUp?.(event);
          }}
          onBlur={(event) => {
            setCapsLock(false);
            onBlur?.(event);
          }}
        />
        <button
          type="button"
          onClick={() => setShown((value) => !value)}
          aria-label={toggleLabel}
          title={toggleLabel}
          aria-pressed={shown}
          aria-controls={id}
          className="absolute inset-y-0 right-0 flex w-10 items-center justify-center rounded-r-lg text-slate-500 hover:text-brand-600 dark:text-slate-400 dark:hover:text-brand-300"
        >
          <ToggleIcon size={18} aria-hidden />
        </button>
      </div>
      {capsLock && (
        <p id={capsLockId} role="status" className="text-xs font-medium text-amber-700 dark:text-amber-400">
          El bloqueo de mayúsculas está activado.
        </p>
      )}
    </FieldFrame>
  );
}
