export type TabKey = "record" | "actas" | "settings";

/** The main layout's header for each tab. */
export const tabTitles: Record<TabKey, { title: string; subtitle: string }> = {
  record: { title: "Grabación en vivo", subtitle: "Captura audio de reuniones y genera actas con IA" },
  actas: { title: "Historial de actas", subtitle: "Todas tus reuniones estructuradas y archivadas" },
  settings: { title: "Ajustes", subtitle: "Preferencias de audio, tema y cuenta" },
};
