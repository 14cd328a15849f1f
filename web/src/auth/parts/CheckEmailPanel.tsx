import type { ReactNode } from "react";
import { EnvelopeSimpleIcon } from "@phosphor-icons/react/dist/csr/EnvelopeSimple";
import { WarningCircleIcon } from "@phosphor-icons/react/dist/csr/WarningCircle";
import { AuthCard } from "./AuthCard";
import { PageTitle } from "./titles";

/** After a confirmation or recovery mail was sent. */
export function CheckEmailPanel({ children }: { children: ReactNode }) {
  return (
    <>
      <PageTitle title="Revisa tu correo">{children}</PageTitle>
      <AuthCard className="flex flex-col items-center gap-5 text-center">
        <EnvelopeSimpleIcon size={32} aria-hidden className="text-brand-600 dark:text-brand-400" />
        <p className="flex items-start gap-2 rounded-lg bg-amber-50 px-3 py-2.5 text-left text-sm text-amber-800 ring-1 ring-amber-200 dark:bg-amber-400/10 dark:text-amber-200 dark:ring-amber-400/20">
          <WarningCircleIcon size={18} aria-hidden className="mt-px shrink-0" />
          <span>
            <strong>¿No lo ves?</strong> Revisa tu carpeta de spam o correo no deseado. A veces el mensaje llega ahí.
          </span>
        </p>
      </AuthCard>
    </>
  );
}
