import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";

/** Shown while the stored session is being looked at. */
export function Splash() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 bg-slate-950">
      <div className="flex size-12 items-center justify-center rounded-xl bg-brand-500/10 ring-1 ring-brand-500/20">
        <CircleNotchIcon size={24} className="animate-spin text-brand-400" aria-hidden />
      </div>
      <p className="text-xs text-slate-400">Iniciando Trelvik...</p>
    </div>
  );
}
