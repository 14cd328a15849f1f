/** One saved minute as the list reply carries it (only the fields the library uses). */
export interface Minute {
  id: string;
  title?: string | null;
  modelUsed?: string | null;
  /** "web_audio", "extension", "whatsapp" or "web_text"; anything else shows as a recording. */
  source?: string | null;
  createdAt: string;
}

/** The title a row shows: minutes saved without one read "Acta de Reunión". */
export function minuteTitle(minute: Minute): string {
  return minute.title ? minute.title : "Acta de Reunión";
}
