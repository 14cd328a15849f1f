import { describe, expect, it } from "vitest";
import type { Minute } from "../generation/minutesApi";
import { minuteCounts, visibleMinutes, type MinuteFilter } from "./minuteFilters";
import { minuteSourceOf } from "./minuteSources";

const at = "2026-06-01T10:00:00Z";
const list: Minute[] = [
  { id: "plan", title: "Planificación trimestral", modelUsed: "GPT-4o", source: "web_audio", createdAt: at },
  { id: "ventas", title: "Revisión de ventas", modelUsed: "Claude Sonnet", source: "extension", createdAt: at },
  { id: "chat", title: "Chat con proveedores", modelUsed: "", source: "whatsapp", createdAt: at },
  { id: "notas", title: "Notas sueltas", source: "web_text", createdAt: at },
  { id: "vieja", title: "Acta antigua sin origen", modelUsed: null, createdAt: at },
  { id: "vacia", source: "", createdAt: at },
  { id: "rara", title: "Origen desconocido", source: "email", createdAt: at },
];

const ids = (query: string, filter: MinuteFilter = "all") => visibleMinutes(list, query, filter).map((m) => m.id);

describe("minutes search and filter", () => {
  it.each<[string, string, MinuteFilter, string[]]>([
    ["an empty search keeps every minute in order", "", "all", ["plan", "ventas", "chat", "notas", "vieja", "vacia", "rara"]],
    ["a search of blanks only keeps every minute", "   ", "all", ["plan", "ventas", "chat", "notas", "vieja", "vacia", "rara"]],
    ["titles match case-insensitively", "REVISIÓN", "all", ["ventas"]],
    ["lower case matches a model written in capitals", "gpt", "all", ["plan"]],
    ["a leading blank must be in the text", " ventas", "all", ["ventas"]],
    ["a leading blank before the first word matches nothing", " revisión", "all", []],
    ["accents are not folded", "planificacion", "all", []],
    ["an empty model never matches", "o", "whatsapp", ["chat"]],
    ["the audio filter keeps recordings and minutes without origin", "", "audio", ["plan", "vieja", "vacia"]],
    ["extension keeps only extension minutes", "", "extension", ["ventas"]],
    ["whatsapp keeps only whatsapp minutes", "", "whatsapp", ["chat"]],
    ["search and filter both apply", "a", "audio", ["plan", "vieja"]],
  ])("%s", (_, query, filter, expected) => {
    expect(ids(query, filter)).toEqual(expected);
  });

  it("counts tabs over the whole list, whatever the search", () => {
    expect(minuteCounts(list)).toEqual({ all: 7, audio: 3, extension: 1, whatsapp: 1 });
  });

  it("counts a recording, a text and an origin-less minute as the list shows them", () => {
    const three: Minute[] = [
      { id: "a", title: "A", source: "web_audio", createdAt: at },
      { id: "t", title: "T", source: "web_text", createdAt: at },
      { id: "n", title: "N", createdAt: at },
    ];
    expect(minuteCounts(three)).toEqual({ all: 3, audio: 2, extension: 0, whatsapp: 0 });
    expect(visibleMinutes(three, "", "audio").map((m) => m.id)).toEqual(["a", "n"]);
    expect(three.map(minuteSourceOf)).toEqual(["web_audio", "web_text", "web_audio"]);
  });

  it("lists an extension minute under all and extension only", () => {
    const filters: MinuteFilter[] = ["all", "audio", "extension", "whatsapp"];
    expect(filters.filter((f) => ids("", f).includes("ventas"))).toEqual(["all", "extension"]);
  });

  it("shows an unknown origin as a recording badge but not under the recordings tab", () => {
    const rara = list.find((m) => m.id === "rara")!;
    expect(minuteSourceOf(rara)).toBe("web_audio");
    expect(ids("", "audio")).not.toContain("rara");
  });
});
