import { CircleNotchIcon } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { cardClassName } from "./formStyles";

const lookupTitle = "Buscando la generación que tenías en curso...";
const lookupDescription =
  "Comprobamos en el servidor cómo va antes de que grabes otra reunión. Si no responde, lo reintentamos cada pocos segundos.";

/** A generation this page started is being looked up: nothing new starts until it is known. */
export function GenerationLookupCard() {
  return (
    <section className={cardClassName} data-testid="lookup-card" aria-busy="true">
      <div className="flex flex-col items-center text-center">
        <CircleNotchIcon size={40} aria-hidden="true" className="animate-spin text-brand-600 dark:text-brand-400" />
        <h2 className="mt-3 text-lg font-semibold text-gray-900 dark:text-gray-50">{lookupTitle}</h2>
        <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">{lookupDescription}</p>
      </div>
    </section>
  );
}
