import type { GenerationPhase } from "./generationJob";

export interface PhaseText {
  title: string;
  description: string;
  /** 1 upload, 2 transcription, 3 drafting, 4 saving. */
  step: number;
}

/** What the progress card says for each busy phase. */
export const phaseTexts: Partial<Record<GenerationPhase, PhaseText>> = {
  uploading: {
    title: "Subiendo la grabación...",
    description: "Transfiriendo el audio de forma segura a los servidores de procesamiento.",
    step: 1,
  },
  queued: {
    title: "En cola de procesamiento...",
    description: "Asignando recursos de cómputo para la transcripción.",
    step: 1,
  },
  transcribing: {
    title: "Transcribiendo el audio...",
    description: "Convirtiendo las voces a texto con alta fidelidad.",
    step: 2,
  },
  processing: {
    title: "Redactando el acta ejecutiva...",
    description: "Estructurando temas, decisiones, acuerdos y tareas clave con IA.",
    step: 3,
  },
  saving: {
    title: "Guardando el acta...",
    description: "Sincronizando el documento final con tu cuenta.",
    step: 4,
  },
};
