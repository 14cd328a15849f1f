import { SpeakerHighIcon } from "@phosphor-icons/react/dist/csr/SpeakerHigh";
import { mergeClassNames } from "../ui/mergeClassNames";

export interface SystemAudioSwitchProps {
  available: boolean;
  /** Whether the system's capture abilities are known yet: before, no sentence claims either. */
  known: boolean;
  included: boolean;
  onChange: (included: boolean) => void;
}

/** The row that turns recording the computer's (or one application's) audio on and off. */
export function SystemAudioSwitch({ available, known, included, onChange }: SystemAudioSwitchProps) {
  const on = available && included;
  return (
    <div
      role="switch"
      aria-checked={on}
      aria-disabled={!available}
      aria-label="Capturar audio del sistema"
      tabIndex={available ? 0 : -1}
      onClick={() => available && onChange(!included)}
      onKeyDown={(event) => {
        if (available && (event.key === " " || event.key === "Enter")) {
          event.preventDefault();
          onChange(!included);
        }
      }}
      className={mergeClassNames(
        "flex items-start gap-3 rounded-xl border p-3 transition-colors",
        on
          ? "border-brand-200 bg-brand-200/40 dark:border-brand-700/60 dark:bg-brand-700/15"
          : "border-gray-200 bg-gray-50 dark:border-gray-800 dark:bg-gray-800/40",
        available ? "cursor-pointer" : "cursor-not-allowed",
      )}
    >
      <SpeakerHighIcon
        size={20}
        aria-hidden="true"
        className={on ? "mt-0.5 text-brand-600 dark:text-brand-400" : "mt-0.5 text-gray-400"}
      />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-gray-900 dark:text-gray-100">Capturar audio del sistema</p>
        {known && (
          <p className="text-xs text-gray-500 dark:text-gray-400">
            {available
              ? "Graba lo que reproduce el equipo, incluidas reuniones en navegadores y aplicaciones."
              : "Este sistema no permite capturar el audio que reproduce el equipo. Se grabará únicamente tu micrófono."}
          </p>
        )}
      </div>
      <span
        aria-hidden="true"
        className={mergeClassNames(
          "relative mt-0.5 inline-flex h-5 w-9 shrink-0 rounded-full transition-colors",
          on ? "bg-brand-600 dark:bg-brand-500" : "bg-gray-300 dark:bg-gray-600",
        )}
      >
        <span
          className={mergeClassNames(
            "absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform",
            on ? "translate-x-4" : "translate-x-0.5",
          )}
        />
      </span>
    </div>
  );
}
