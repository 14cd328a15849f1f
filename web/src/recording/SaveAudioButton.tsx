import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { DownloadSimpleIcon } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { linkButtonClassName } from "./formStyles";

export interface SaveAudioButtonProps {
  label: string;
  saving: boolean;
  onClick: () => void;
}

/** The link button that saves the held recording as an MP3 copy. */
export function SaveAudioButton({ label, saving, onClick }: SaveAudioButtonProps) {
  return (
    <button type="button" className={`${linkButtonClassName} text-sm`} disabled={saving} onClick={onClick}>
      {saving ? (
        <CircleNotchIcon size={16} aria-hidden="true" className="animate-spin" />
      ) : (
        <DownloadSimpleIcon size={16} aria-hidden="true" />
      )}
      {label}
    </button>
  );
}
