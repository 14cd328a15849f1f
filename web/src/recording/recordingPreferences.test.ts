import { afterEach, describe, expect, it, vi } from "vitest";
import { readMicrophonePref, readTrimSilence, writeMicrophonePref, writeTrimSilence } from "./recordingPreferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("trim-silence preference", () => {
  it.each([
    [null, true],
    ["false", false],
    ["true", true],
    ["False", true],
    ["FALSE", true],
    [" false", true],
    ["0", true],
    ["", true],
  ])("stored %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("trelvik:trim-silence", stored);
    expect(readTrimSilence()).toBe(expected);
  });

  it("writes the bare texts and reads them back", () => {
    writeTrimSilence(false);
    expect(localStorage.getItem("trelvik:trim-silence")).toBe("false");
    expect(readTrimSilence()).toBe(false);
    writeTrimSilence(true);
    expect(localStorage.getItem("trelvik:trim-silence")).toBe("true");
  });
});

describe("microphone preference", () => {
  it("stores a device key and removes it for the default microphone", () => {
    expect(readMicrophonePref()).toBeNull();
    writeMicrophonePref("wasapi:{0.0.1}.{usb}");
    expect(readMicrophonePref()).toBe("wasapi:{0.0.1}.{usb}");
    writeMicrophonePref(null);
    expect(localStorage.getItem("trelvik:microphone")).toBeNull();
  });
});

describe("storage that throws", () => {
  it("gives the defaults and drops writes without failing", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readTrimSilence()).toBe(true);
    expect(readMicrophonePref()).toBeNull();
    expect(() => writeTrimSilence(false)).not.toThrow();
    expect(() => writeMicrophonePref("key")).not.toThrow();
    expect(() => writeMicrophonePref(null)).not.toThrow();
  });
});
