// Subscriptions to the recorder's three native events. Each resolves to the function that ends
// it; an owner that goes away waits for the subscription and then calls that function.
import { listen } from "../lib/shell";

export interface RecordingTick {
  seconds: number;
  elapsedSeconds: number;
  microphoneLevel: number;
  systemLevel: number;
}

export interface RecordingNotice {
  source: "microphone" | "system";
  device: string | null;
  message: string;
  kind: "info" | "warning";
  settings: boolean;
}

export interface RecordingFailure {
  message: string;
}

export type Unsubscribe = () => void;

export function onRecordingTick(handler: (tick: RecordingTick) => void): Promise<Unsubscribe> {
  return listen<RecordingTick>("recording-tick", handler);
}

export function onRecordingNotice(handler: (notice: RecordingNotice) => void): Promise<Unsubscribe> {
  return listen<RecordingNotice>("recording-notice", handler);
}

export function onRecordingFailed(handler: (failure: RecordingFailure) => void): Promise<Unsubscribe> {
  return listen<RecordingFailure>("recording-failed", handler);
}
