import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import type { InputDeviceInfo } from "./recorderCommands";
import { selectClassName, linkButtonClassName } from "./formStyles";

export interface MicrophonePickerProps {
  devices: InputDeviceInfo[];
  selected: string | null;
  onSelect: (deviceKey: string | null) => void;
}

export function MicrophonePicker({ devices, selected, onSelect }: MicrophonePickerProps) {
  const defaultDevice = devices.find((device) => device.isDefault);
  const disconnected = selected !== null && !devices.some((device) => device.id === selected);
  return (
    <div className="space-y-2">
      <div className="flex items-center justify-between gap-2">
        <label
          htmlFor="microphone"
          className="flex items-center gap-2 text-sm font-medium text-gray-700 dark:text-gray-200"
        >
          <MicrophoneIcon size={16} aria-hidden="true" />
          Dispositivo de micrófono
        </label>
        {selected !== null && (
          <button type="button" className={linkButtonClassName} onClick={() => onSelect(null)}>
            Usar predeterminado
          </button>
        )}
      </div>
      <select
        id="microphone"
        className={selectClassName}
        value={selected ?? ""}
        onChange={(event) => onSelect(event.target.value || null)}
      >
        <option value="">
          {defaultDevice ? `Automático (del sistema), ${defaultDevice.name}` : "Automático (del sistema)"}
        </option>
        {devices.map((device) => (
          <option key={device.id} value={device.id}>
            {device.name}
          </option>
        ))}
        {disconnected && <option value={selected}>{`${selected} (desconectado)`}</option>}
      </select>
      <p className="text-xs text-gray-500 dark:text-gray-400">
        {disconnected
          ? "No está conectado ahora. Se utilizará el del sistema si no se reconecta."
          : "Si cambias de micrófono a mitad de reunión, se adaptará automáticamente."}
      </p>
    </div>
  );
}
