import type { Minute } from "../generation/minutesApi";

/** The filter tabs of the minutes screen. */
export type MinuteFilter = "all" | "audio" | "extension" | "whatsapp";

export type MinuteCounts = Record<MinuteFilter, number>;

/**
 * Blank searches match everything; otherwise the lower-cased query, blanks included, must be
 * inside the title or the model name. Accents are compared as typed.
 */
export function matchesSearch(minute: Minute, query: string): boolean {
  if (query.trim() === "") return true;
  const needle = query.toLowerCase();
  if ((minute.title ?? "").toLowerCase().includes(needle)) return true;
  return Boolean(minute.modelUsed) && minute.modelUsed!.toLowerCase().includes(needle);
}

/** "audio" keeps recordings, also the older minutes saved without any origin. */
export function matchesFilter(minute: Minute, filter: MinuteFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "audio":
      return !minute.source || minute.source === "web_audio";
    case "extension":
    case "whatsapp":
      return minute.source === filter;
  }
}

export function visibleMinutes(actas: readonly Minute[], query: string, filter: MinuteFilter): Minute[] {
  return actas.filter((minute) => matchesSearch(minute, query) && matchesFilter(minute, filter));
}

/** Counts per tab over the whole list, whatever the search says. */
export function minuteCounts(actas: readonly Minute[]): MinuteCounts {
  const count = (filter: MinuteFilter) => actas.filter((minute) => matchesFilter(minute, filter)).length;
  return { all: actas.length, audio: count("audio"), extension: count("extension"), whatsapp: count("whatsapp") };
}
