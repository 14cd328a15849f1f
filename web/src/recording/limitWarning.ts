import { limitWarningSeconds, maxRecordingSeconds } from "../generation/generationLimits";
import { formatDuration } from "./formatDuration";

/**
 * The warning shown while recording close to the largest upload, or null while far from it.
 * It follows the audio kept (after trimming), not the clock.
 */
export function limitWarningText(keptSeconds: number): string | null {
  const secondsLeft = maxRecordingSeconds - keptSeconds;
  if (secondsLeft > limitWarningSeconds) return null;
  if (secondsLeft > 0) {
    return `Quedan ${formatDuration(secondsLeft)} para llegar al máximo que se puede subir (${formatDuration(maxRecordingSeconds)}). Detén la grabación y genera el acta antes de eso.`;
  }
  return `La grabación pasó de ${formatDuration(maxRecordingSeconds)} y ya no cabe en una subida. Puedes detenerla y queda guardada en el equipo, pero el acta necesita una grabación más corta.`;
}
