import { Component, type ReactNode } from "react";
import { WarningIcon } from "@phosphor-icons/react/dist/csr/Warning";

export interface ScreenErrorBoundaryProps {
  children: ReactNode;
}

interface ScreenErrorBoundaryState {
  failed: boolean;
}

/**
 * Catches a fault while one screen renders, so the window shows a short message and a way back
 * instead of going blank. "Volver a intentarlo" mounts the screen afresh; the rest of the window
 * (the sidebar, the other tabs) stays usable.
 */
export class ScreenErrorBoundary extends Component<ScreenErrorBoundaryProps, ScreenErrorBoundaryState> {
  state: ScreenErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ScreenErrorBoundaryState {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex h-full w-full items-center justify-center px-6 py-8">
        <div
          role="alert"
          className="w-full max-w-md rounded-2xl border border-rose-200 bg-white p-6 text-center shadow-sm dark:border-rose-500/30 dark:bg-gray-900"
        >
          <WarningIcon size={32} aria-hidden="true" className="mx-auto text-rose-600 dark:text-rose-400" />
          <h2 className="mt-3 text-base font-semibold text-gray-900 dark:text-gray-100">No pudimos mostrar esta pantalla.</h2>
          <p className="mt-2 text-sm text-gray-600 dark:text-gray-400">
            Algo falló al dibujarla. Vuelve a intentarlo; si sigue fallando, reinicia la aplicación.
          </p>
          <button
            type="button"
            onClick={() => this.setState({ failed: false })}
            className="mt-5 inline-flex items-center justify-center rounded-lg bg-brand-600 px-4 py-2 text-sm font-semibold text-white shadow-sm hover:bg-brand-700 dark:bg-brand-500 dark:hover:bg-brand-600"
          >
            Volver a intentarlo
          </button>
        </div>
      </div>
    );
  }
}
