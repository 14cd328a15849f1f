import type { ReactNode } from "react";
import { AppleLogoIcon } from "@phosphor-icons/react/dist/csr/AppleLogo";
import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { providerLabels } from "../oauth";
import type { OAuthProvider } from "../oauth";
import { useOAuthFlow } from "../useOAuthFlow";
import type { OAuthStatus } from "../useOAuthFlow";
import { FormError } from "./formPieces";

export function oauthButtonLabel(provider: OAuthProvider, status: OAuthStatus, label: string): string {
  if (status === "opening") return "Abriendo el navegador...";
  if (status === "waiting") return `Termina en ${providerLabels[provider]}...`;
  return label;
}

export function OAuthButton({ provider, label, icon }: { provider: OAuthProvider; label: string; icon: ReactNode }) {
  const { status, error, signIn, cancel } = useOAuthFlow(provider);
  const busy = status !== "idle";
  return (
    <div className="space-y-2">
      <button
        type="button"
        onClick={() => void signIn()}
        disabled={busy}
        aria-busy={busy}
        className="flex min-h-[42px] w-full items-center justify-center gap-2.5 rounded-lg border border-slate-300 bg-white px-4 py-2 text-sm font-medium text-slate-800 transition hover:bg-slate-50 disabled:cursor-wait disabled:opacity-75 dark:border-white/15 dark:bg-white/[0.03] dark:text-slate-100 dark:hover:bg-white/[0.07]"
      >
        {busy ? <CircleNotchIcon size={18} aria-hidden className="animate-spin" /> : icon}
        {oauthButtonLabel(provider, status, label)}
      </button>
      {status === "waiting" && (
        <p className="text-center text-xs text-slate-500 dark:text-slate-400">
          Volvemos a esta ventana en cuanto lo apruebes.{" "}
          <button
            type="button"
            onClick={cancel}
            className="font-medium text-slate-700 underline underline-offset-2 dark:text-slate-300"
          >
            Cancelar
          </button>
        </p>
      )}
      <FormError>{error}</FormError>
    </div>
  );
}

function AppleMark() {
  return <AppleLogoIcon size={18} weight="fill" aria-hidden />;
}

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

export function AppleButton({ label = "Continuar con Apple" }: { label?: string }) {
  return <OAuthButton provider="apple" label={label} icon={<AppleMark />} />;
}

export function GoogleButton({ label = "Continuar con Google" }: { label?: string }) {
  return <OAuthButton provider="google" label={label} icon={<GoogleMark />} />;
}
