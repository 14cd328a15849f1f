// The recorder's preferences in the web view's local storage. Storage may throw (disabled,
// full, sandboxed): reads then give the defaults and writes are dropped.

const trimSilenceKey = "trelvik:trim-silence";
const microphoneKey = "trelvik:microphone";

/** Trimming is on unless the stored text is exactly "false". */
export function readTrimSilence(): boolean {
  try {
    return localStorage.getItem(trimSilenceKey) !== "false";
  } catch {
    return true;
  }
}

export function writeTrimSilence(enabled: boolean): void {
  try {
    localStorage.setItem(trimSilenceKey, enabled ? "true" : "false");
  } catch {
    // The choice then lasts for this page only.
  }
}

/** The chosen microphone's device key; null means the system's default microphone. */
export function readMicrophonePref(): string | null {
  try {
    return localStorage.getItem(microphoneKey);
  } catch {
    return null;
  }
}

export function writeMicrophonePref(deviceKey: string | null): void {
  try {
    if (deviceKey === null) localStorage.removeItem(microphoneKey);
    else localStorage.setItem(microphoneKey, deviceKey);
  } catch {
    // As above.
  }
}
