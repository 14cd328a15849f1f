import type { ReactNode } from "react";
import { WarningCircleIcon } from "@phosphor-icons/react/dist/csr/WarningCircle";
import { openWebPage, webPageUrl } from "../../lib/openWebPage";

export function SubmitButton({
  loading,
  loadingLabel,
  children,
}: {
  loading: boolean;
  loadingLabel: string;
  children: ReactNode;
}) {
  return (
    <button
      type="submit"
      disabled={loading}
      aria-busy={loading}
      className="flex min-h-10 w-full items-center justify-center gap-2 rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white shadow-sm transition hover:bg-brand-700 focus-visible:ring-2 focus-visible:ring-brand-400 focus-visible:ring-offset-2 focus-visible:outline-none disabled:cursor-wait disabled:opacity-80 dark:focus-visible:ring-offset-[#060612]"
    >
      {loading && (
        <span aria-hidden="true" className="size-4 animate-spin rounded-full border-2 border-white/40 border-t-white" />
      )}
      {loading ? loadingLabel : children}
    </button>
  );
}

export function FormError({ children }: { children?: ReactNode }) {
  if (!children) return null;
  return (
    <p role="alert" className="flex items-start gap-2 text-sm text-red-600 dark:text-red-400">
      <WarningCircleIcon size={18} weight="fill" aria-hidden className="mt-px shrink-0" />
      <span className="min-w-0 wrap-anywhere">{children}</span>
    </p>
  );
}

export function LinkRow({ question, label, onClick }: { question?: string; label: string; onClick: () => void }) {
  return (
    <p className="mt-(--auth-link-gap) text-center text-sm text-slate-600 dark:text-slate-400">
      {question && <>{question} </>}
      <button
        type="button"
        onClick={onClick}
        className="font-semibold text-brand-600 hover:underline dark:text-brand-300"
      >
        {label}
      </button>
    </p>
  );
}

export function OrDivider() {
  return (
    <div className="my-(--auth-divider-gap) flex items-center gap-3 text-xs text-slate-400 dark:text-slate-500">
      <span className="h-px flex-1 bg-slate-200 dark:bg-white/10" />o
      <span className="h-px flex-1 bg-slate-200 dark:bg-white/10" />
    </div>
  );
}

function WebLink({ path, children }: { path: string; children: ReactNode }) {
  return (
    <a
      href={webPageUrl(path)}
      onClick={(event) => {
        event.preventDefault();
        openWebPage(path);
      }}
      className="font-medium text-slate-700 underline underline-offset-2 hover:text-brand-600 dark:text-slate-300 dark:hover:text-brand-300"
    >
      {children}
    </a>
  );
}

export function TermsLine({ intro }: { intro: string }) {
  return (
    <p className="mt-(--auth-terms-gap) text-center text-xs text-slate-500 dark:text-slate-400">
      {intro} <WebLink path="/terminos">Términos</WebLink> y nuestra{" "}
      <WebLink path="/privacidad">Política de Privacidad</WebLink>.
    </p>
  );
}
