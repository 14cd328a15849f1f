export interface CaptureBackend {
  label: string;
  detail: string;
}

const bothSourcesDetail =
  "Trelvik Desktop graba a la vez el micrófono y el audio de salida del sistema (Google Meet, Zoom, Microsoft Teams), para que en el acta estén todos los participantes.";

/** The capture back ends that `system_audio_backend` can answer, as the settings screen shows them. */
export const captureBackends = {
  coreaudio: { label: "macOS CoreAudio", detail: bothSourcesDetail },
  wasapi: { label: "Windows WASAPI", detail: bothSourcesDetail },
  pulse: {
    label: "Linux PulseAudio / PipeWire",
    detail: `${bothSourcesDetail} Necesita un servidor de sonido PulseAudio o PipeWire.`,
  },
  none: {
    label: "Solo micrófono",
    detail:
      "En este sistema solo se puede grabar el micrófono, así que a quienes hablan por la llamada no se les oye. Para esas reuniones están las extensiones de Chrome y de Safari.",
  },
} satisfies Record<string, CaptureBackend>;

/** An answer the page does not know shows as microphone only. */
export function captureBackendOf(value: string): CaptureBackend {
  return Object.hasOwn(captureBackends, value) ? captureBackends[value as keyof typeof captureBackends] : captureBackends.none;
}
