import { ChatCircleDotsIcon } from "@phosphor-icons/react/dist/csr/ChatCircleDots";
import { FileTextIcon } from "@phosphor-icons/react/dist/csr/FileText";
import { GlobeIcon } from "@phosphor-icons/react/dist/csr/Globe";
import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import type { Icon } from "@phosphor-icons/react/dist/lib/types";
import type { Minute } from "../generation/minutesApi";

export type MinuteSource = "web_audio" | "extension" | "whatsapp" | "web_text";

export interface MinuteSourceBadge {
  label: string;
  icon: Icon;
  className: string;
}

/** Where a minute came from, with the badge its row shows. */
export const minuteSources: Record<MinuteSource, MinuteSourceBadge> = {
  web_audio: {
    label: "Grabación",
    icon: MicrophoneIcon,
    className: "bg-brand-500/10 text-brand-700 ring-brand-500/20 dark:bg-brand-500/20 dark:text-brand-300",
  },
  extension: {
    label: "Extensión",
    icon: GlobeIcon,
    className: "bg-sky-500/10 text-sky-700 ring-sky-500/20 dark:bg-sky-500/20 dark:text-sky-300",
  },
  whatsapp: {
    label: "WhatsApp",
    icon: ChatCircleDotsIcon,
    className: "bg-emerald-500/10 text-emerald-700 ring-emerald-500/20 dark:bg-emerald-500/20 dark:text-emerald-300",
  },
  web_text: {
    label: "Texto",
    icon: FileTextIcon,
    className: "bg-amber-500/10 text-amber-700 ring-amber-500/20 dark:bg-amber-500/20 dark:text-amber-300",
  },
};

/** The minute's origin; a missing or unknown one counts as a recording. */
export function minuteSourceOf(minute: Minute): MinuteSource {
  const source = minute.source;
  return source && Object.hasOwn(minuteSources, source) ? (source as MinuteSource) : "web_audio";
}
