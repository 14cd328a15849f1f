import { ArrowClockwiseIcon } from "@phosphor-icons/react/dist/csr/ArrowClockwise";
import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { DownloadSimpleIcon } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { WarningIcon } from "@phosphor-icons/react/dist/csr/Warning";
import { XIcon } from "@phosphor-icons/react/dist/csr/X";
import type { Updater } from "./useUpdater";

function bannerLine({ status, version, progress }: Updater): string {
  if (status === "restart") return `Trelvik ${version} está lista. Reinicia para empezar a usarla.`;
  if (status === "downloading")
    return progress === null ? `Instalando Trelvik ${version}...` : `Instalando Trelvik ${version} (${progress}%)`;
  return `Hay una versión nueva de Trelvik (${version}).`;
}

/** The strip under the header that offers a newer version and follows its installation. */
export function UpdateBanner({ updater }: { updater: Updater }) {
  const { status, notes, error } = updater;
  if (status === "idle") return null;
  const downloading = status === "downloading";
  return (
    <div
      role="region"
      aria-label="Actualización"
      className="flex items-start gap-3 border-b border-brand-500/20 bg-brand-500/10 px-6 py-3 dark:bg-brand-500/15"
    >
      {downloading ? (
        <CircleNotchIcon size={20} className="mt-0.5 shrink-0 animate-spin text-brand-600 dark:text-brand-400" aria-hidden />
      ) : (
        <DownloadSimpleIcon size={20} weight="fill" className="mt-0.5 shrink-0 text-brand-600 dark:text-brand-400" aria-hidden />
      )}
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-slate-900 dark:text-slate-100">{bannerLine(updater)}</p>
        {notes && !downloading && (
          <p className="mt-1 whitespace-pre-line text-xs text-slate-500 dark:text-slate-400">{notes}</p>
        )}
        {error && (
          <p className="mt-1 flex items-center gap-1.5 text-xs font-medium text-amber-700 dark:text-amber-400">
            <WarningIcon size={14} weight="fill" className="shrink-0" aria-hidden />
            {error}
          </p>
        )}
      </div>
      {!downloading && (
        <button
          type="button"
          onClick={() => void (status === "restart" ? updater.restart() : updater.install())}
          className="inline-flex shrink-0 items-center gap-1.5 rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-semibold text-white shadow-sm transition hover:bg-brand-700"
        >
          {status === "restart" && <ArrowClockwiseIcon size={14} weight="bold" aria-hidden />}
          {status === "restart" ? "Reiniciar ahora" : "Actualizar"}
        </button>
      )}
      {status === "available" && (
        <button
          type="button"
          onClick={updater.dismiss}
          aria-label="Descartar el aviso de actualización"
          className="shrink-0 rounded-md p-1.5 text-slate-500 transition hover:bg-slate-900/5 hover:text-slate-700 dark:text-slate-400 dark:hover:bg-white/10 dark:hover:text-slate-200"
        >
          <XIcon size={14} weight="bold" aria-hidden />
        </button>
      )}
    </div>
  );
}
