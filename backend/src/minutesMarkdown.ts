// The minutes a job writes: a level-one heading from the audio's name, the measured length and a
// few sections, so that what the page saves shows where it came from.
export const modelUsed = "trelvik-local-acta-1";

function baseName(audioName: string): string {
  const trimmed = audioName.trim();
  const dot = trimmed.lastIndexOf(".");
  const name = dot > 0 ? trimmed.slice(0, dot) : trimmed;
  return name || "Reunión";
}

export function formatDuration(seconds: number): string {
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h} h ${m} min ${s} s` : `${m} min ${s} s`;
}

export function minutesMarkdown(audioName: string, durationSeconds: number): string {
  return `# ${baseName(audioName)}

**Duración del audio:** ${formatDuration(durationSeconds)}

## Resumen

Acta generada por el servicio local de desarrollo a partir de «${audioName.trim()}».

## Temas tratados

- Revisión del estado del proyecto.
- Próximos pasos del equipo.

## Decisiones y acuerdos

- Se acuerda seguir con el plan previsto.

## Tareas

- [ ] Enviar el resumen a los asistentes.
`;
}

/** What a job that failed after transcribing keeps: the transcript. */
export function transcriptMarkdown(audioName: string, durationSeconds: number): string {
  return `Transcripción de «${audioName.trim()}» (${formatDuration(durationSeconds)})

[00:00] Hablante 1: Buenos días a todos, empecemos la reunión.
[00:05] Hablante 2: Perfecto, repasemos los temas pendientes.
`;
}
