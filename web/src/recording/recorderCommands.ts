// The page's wrappers of the program's own native commands. They are the only code that calls
// those commands; a failed command rejects with its error text as a plain string.
import { invoke } from "../lib/shell";

/** The capture back end the native side reports. */
export type SystemAudioBackend = "wasapi" | "coreaudio" | "pulse" | "none";

/** One microphone: `id` is the device key the recorder accepts back. */
export interface InputDeviceInfo {
  id: string;
  name: string;
  isDefault: boolean;
}

/** One window whose application's audio can be recorded. */
export interface AudioWindow {
  id: string;
  pid: number;
  title: string;
}

export interface StartRecordingArgs {
  includeSystemAudio: boolean;
  microphone: string | null;
  applicationWindow: string | null;
  trimSilence: boolean;
}

export interface StartRecordingReply {
  id: string;
  systemAudio: boolean;
  microphone: string;
  warning: string | null;
}

export interface StopRecordingReply {
  id: string;
  seconds: number;
  bytes: number;
  trimmedSeconds: number;
}

/** A recording stored on the computer that no minute has used yet. */
export interface PendingRecording {
  id: string;
  startedAtMs: number;
  seconds: number;
  finished: boolean;
  systemAudio: boolean;
}

export function systemAudioBackend(): Promise<string> {
  return invoke<string>("system_audio_backend");
}

export function isRecording(): Promise<boolean> {
  return invoke<boolean>("is_recording");
}

export function inputDevices(): Promise<InputDeviceInfo[]> {
  return invoke<InputDeviceInfo[]>("input_devices");
}

export function audioWindows(): Promise<AudioWindow[]> {
  return invoke<AudioWindow[]>("audio_windows");
}

export function startRecording(args: StartRecordingArgs): Promise<StartRecordingReply> {
  return invoke<StartRecordingReply>("start_recording", args);
}

export function stopRecording(): Promise<StopRecordingReply> {
  return invoke<StopRecordingReply>("stop_recording");
}

export function cancelRecording(): Promise<void> {
  return invoke<void>("cancel_recording");
}

export function pendingRecordings(): Promise<PendingRecording[]> {
  return invoke<PendingRecording[]>("pending_recordings");
}

export function discardRecording(id: string): Promise<void> {
  return invoke<void>("discard_recording", { id });
}

/** True when the user saved a copy, false when the save dialog was cancelled. */
export function saveRecording(id: string): Promise<boolean> {
  return invoke<boolean>("save_recording", { id });
}

/** The recording's MP3 as the bridge hands it over (raw bytes), wrapped as an audio blob. */
export async function readRecording(id: string): Promise<Blob> {
  const bytes = await invoke<ArrayBuffer | ArrayBufferView>("read_recording", { id });
  return new Blob([bytes as BlobPart], { type: "audio/mpeg" });
}

export function openPrivacySettings(): Promise<void> {
  return invoke<void>("open_privacy_settings");
}
