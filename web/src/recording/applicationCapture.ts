/**
 * Capture back ends that can record one application's audio instead of the whole system:
 * the Windows one and PulseAudio (the sink inputs of the window's process tree).
 */
export function capturesApplications(backend: string): boolean {
  return backend === "wasapi" || backend === "pulse";
}
