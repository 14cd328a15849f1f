import { useMemo, useState } from "react";
import { ArrowClockwiseIcon } from "@phosphor-icons/react/dist/csr/ArrowClockwise";
import { ChatCircleDotsIcon } from "@phosphor-icons/react/dist/csr/ChatCircleDots";
import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { FileTextIcon } from "@phosphor-icons/react/dist/csr/FileText";
import { GlobeIcon } from "@phosphor-icons/react/dist/csr/Globe";
import { MagnifyingGlassIcon } from "@phosphor-icons/react/dist/csr/MagnifyingGlass";
import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { XIcon } from "@phosphor-icons/react/dist/csr/X";
import type { Icon } from "@phosphor-icons/react/dist/lib/types";
import type { Minute } from "../generation/minutesApi";
import { minuteCounts, visibleMinutes, type MinuteFilter } from "./minuteFilters";
import { FilterTab } from "./FilterTab";
import { MinuteRow } from "./MinuteRow";

interface MinutesScreenProps {
  actas: Minute[];
  loading: boolean;
  error: string | null;
  onRefresh: () => void;
  onOpenActa: (id: string) => void;
}

const filterTabs: { filter: MinuteFilter; label: string; icon?: Icon }[] = [
  { filter: "all", label: "Todas" },
  { filter: "audio", label: "Grabaciones", icon: MicrophoneIcon },
  { filter: "extension", label: "Extensión", icon: GlobeIcon },
  { filter: "whatsapp", label: "WhatsApp", icon: ChatCircleDotsIcon },
];

const panel =
  "flex flex-col items-center rounded-2xl border border-dashed border-slate-300 bg-white/50 px-6 py-12 text-center dark:border-white/10 dark:bg-white/[0.02]";

/** The tab `actas`: the user's minutes, searchable and filtered by origin. */
export function MinutesScreen({ actas, loading, error, onRefresh, onOpenActa }: MinutesScreenProps) {
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<MinuteFilter>("all");
  const counts = useMemo(() => minuteCounts(actas), [actas]);
  const visible = useMemo(() => visibleMinutes(actas, search, filter), [actas, search, filter]);
  const settled = !loading && !error;

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-4 p-8">
      <div className="flex items-center gap-3">
        <div className="relative flex-1">
          <MagnifyingGlassIcon size={16} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-slate-400" aria-hidden />
          <input
            type="search"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Buscar por título o modelo de IA..."
            className="w-full rounded-xl border border-slate-200 bg-white/80 py-2 pl-9 pr-9 text-sm text-slate-900 placeholder:text-slate-400 focus:border-brand-400 focus:outline-none focus:ring-2 focus:ring-brand-500/20 dark:border-white/10 dark:bg-white/[0.04] dark:text-slate-100 [&::-webkit-search-cancel-button]:hidden"
          />
          {search !== "" && (
            <button
              type="button"
              onClick={() => setSearch("")}
              aria-label="Borrar la búsqueda"
              className="absolute right-2 top-1/2 -translate-y-1/2 rounded-md p-1 text-slate-400 hover:bg-slate-100 hover:text-slate-600 dark:hover:bg-white/10 dark:hover:text-slate-200"
            >
              <XIcon size={12} weight="bold" aria-hidden />
            </button>
          )}
        </div>
        <button
          type="button"
          onClick={onRefresh}
          disabled={loading}
          className="inline-flex items-center gap-1.5 rounded-xl border border-slate-200 bg-white/80 px-3 py-2 text-sm font-medium text-slate-700 transition hover:border-brand-300 hover:text-brand-700 disabled:cursor-not-allowed disabled:opacity-60 dark:border-white/10 dark:bg-white/[0.04] dark:text-slate-200"
        >
          {loading ? (
            <CircleNotchIcon size={16} className="animate-spin" aria-hidden />
          ) : (
            <ArrowClockwiseIcon size={16} weight="bold" aria-hidden />
          )}
          Actualizar
        </button>
      </div>

      <div className="-mx-1 flex gap-2 overflow-x-auto px-1 pb-1">
        {filterTabs.map((tab) => (
          <FilterTab
            key={tab.filter}
            active={filter === tab.filter}
            onClick={() => setFilter(tab.filter)}
            label={tab.label}
            icon={tab.icon}
            count={counts[tab.filter]}
          />
        ))}
      </div>

      {error && (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700 dark:border-rose-500/30 dark:bg-rose-500/10 dark:text-rose-300">
          {error}
        </div>
      )}

      {settled && actas.length === 0 && (
        <div className={panel}>
          <FileTextIcon size={36} weight="duotone" className="text-brand-500" aria-hidden />
          <h3 className="mt-3 text-sm font-semibold text-slate-900 dark:text-slate-100">Aún no tienes actas registradas</h3>
          <p className="mt-1 max-w-sm text-xs text-slate-500 dark:text-slate-400">
            Inicia tu primera grabación desde la pestaña "Grabar reunión" y el asistente generará tu resumen automáticamente.
          </p>
        </div>
      )}

      {settled && actas.length > 0 && visible.length === 0 && (
        <div className={panel}>
          <MagnifyingGlassIcon size={36} weight="duotone" className="text-slate-400" aria-hidden />
          <h3 className="mt-3 text-sm font-semibold text-slate-900 dark:text-slate-100">No se encontraron actas</h3>
          <p className="mt-1 text-xs text-slate-500 dark:text-slate-400">Intenta con otro término o limpia los filtros activos.</p>
          <button
            type="button"
            onClick={() => {
              setSearch("");
              setFilter("all");
            }}
            className="mt-4 rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-semibold text-white shadow-sm transition hover:bg-brand-700"
          >
            Limpiar filtros
          </button>
        </div>
      )}

      {visible.length > 0 && (
        <div className="flex flex-col gap-2">
          {visible.map((minute) => (
            <MinuteRow key={minute.id} minute={minute} onOpen={onOpenActa} />
          ))}
        </div>
      )}
    </div>
  );
}
