import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import type { GenerationPhase } from "../generation/generationJob";
import { phaseTexts } from "../generation/phaseTexts";
import { mergeClassNames } from "../ui/mergeClassNames";
import { cardClassName, secondaryButtonClassName } from "./formStyles";

const steps = ["Subida", "Transcripción", "Redacción IA", "Guardado"];

export interface GenerationProgressCardProps {
  phase: GenerationPhase;
  notice: string | null;
  adopted: boolean;
  onCancel: () => void;
}

/** The generation under way: what it does now and the four steps. */
export function GenerationProgressCard({ phase, notice, adopted, onCancel }: GenerationProgressCardProps) {
  const texts = phaseTexts[phase];
  const currentStep = texts?.step ?? 1;
  return (
    <section className={cardClassName} data-testid="progress-card" aria-busy="true">
      <div className="flex flex-col items-center text-center">
        <CircleNotchIcon size={40} aria-hidden="true" className="animate-spin text-brand-600 dark:text-brand-400" />
        <h2 className="mt-3 text-lg font-semibold text-gray-900 dark:text-gray-50">{texts?.title}</h2>
        <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">{texts?.description}</p>
      </div>
      {notice && (
        <p className="mt-4 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200">
          {notice}
        </p>
      )}
      <ol className="mt-6 grid grid-cols-4 gap-2">
        {steps.map((label, index) => {
          const step = index + 1;
          const state = step < currentStep ? "done" : step === currentStep ? "current" : "todo";
          return (
            <li key={label} data-step-state={state} className="flex flex-col gap-1.5">
              <span
                className={mergeClassNames(
                  "h-1.5 rounded-full",
                  state === "done" && "bg-emerald-500",
                  state === "current" && "animate-pulse bg-brand-600 dark:bg-brand-400",
                  state === "todo" && "bg-gray-200 dark:bg-gray-700",
                )}
              />
              <span
                className={mergeClassNames(
                  "text-center text-xs",
                  state === "current"
                    ? "font-semibold text-gray-900 dark:text-gray-50"
                    : "text-gray-500 dark:text-gray-400",
                )}
              >
                {label}
              </span>
            </li>
          );
        })}
      </ol>
      <div className="mt-6 flex flex-col items-center gap-3 text-center">
        {/* Only once the job exists on the server does closing leave it running. */}
        {phase !== "uploading" && (
          <p className="text-xs text-gray-500 dark:text-gray-400">
            El proceso continúa en la nube. Puedes cerrar esta ventana.
          </p>
        )}
        {/* A save under way is not called off: it finishes and shows its minute. */}
        {phase !== "saving" && (
          <button type="button" className={secondaryButtonClassName} onClick={onCancel}>
            {adopted ? "Dejar de seguir" : "Cancelar"}
          </button>
        )}
      </div>
    </section>
  );
}
