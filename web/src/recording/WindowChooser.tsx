import { ArrowsClockwiseIcon } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import type { AudioWindow } from "./recorderCommands";
import { linkButtonClassName, selectClassName } from "./formStyles";

export interface WindowChooserProps {
  windows: AudioWindow[];
  selected: string | null;
  onSelect: (windowId: string | null) => void;
  onRefresh: () => void;
}

/** The meeting's window, whose application's audio is recorded instead of the whole system. */
export function WindowChooser({ windows, selected, onSelect, onRefresh }: WindowChooserProps) {
  const closed = selected !== null && !windows.some((window) => window.id === selected);
  return (
    <div className="space-y-2">
      <div className="flex items-center justify-between gap-2">
        <label htmlFor="audio-application" className="text-sm font-medium text-gray-700 dark:text-gray-200">
          Ventana de la reunión
        </label>
        <button type="button" className={linkButtonClassName} onClick={onRefresh}>
          <ArrowsClockwiseIcon size={14} aria-hidden="true" />
          Actualizar aplicaciones
        </button>
      </div>
      <select
        id="audio-application"
        className={selectClassName}
        value={selected ?? ""}
        onChange={(event) => onSelect(event.target.value || null)}
      >
        <option value="">Todo el audio del sistema</option>
        {windows.map((window) => (
          <option key={window.id} value={window.id}>
            {window.title}
          </option>
        ))}
        {closed && <option value={selected ?? ""}>Ventana cerrada. Elige otra fuente</option>}
      </select>
      <p className="text-xs text-gray-500 dark:text-gray-400">
        Puedes elegir una ventana abierta de cualquier programa, como Zoom, Teams o un navegador. Se
        captura el audio de su aplicación y sus procesos hijos. Otras ventanas de la misma aplicación
        pueden quedar incluidas.
      </p>
    </div>
  );
}
