import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type HeldReply } from "./testSupport/fakeShell";
import { useRecorder, zeroLevels } from "./useRecorder";

vi.mock("../lib/shell", async () => (await import("./testSupport/fakeShell")).fakeShellModule);

const startReply = { id: "18c2a-0", systemAudio: true, microphone: "Micrófono USB", warning: null };
const stopReply = { id: "18c2a-0", seconds: 12.5, bytes: 100_000, trimmedSeconds: 30.49 };
const pendingItem = { id: "18c00-1", startedAtMs: 1_765_000_000_000, seconds: 61.5, finished: true, systemAudio: true };
const mp3Bytes = new Uint8Array([0xff, 0xfb, 0x90, 0x64, 1, 2, 3]);

async function mountRecorder() {
  const hook = renderHook(() => useRecorder());
  // The mount's requests and subscriptions settle.
  await waitFor(() => expect(fakeShell.listenerCount("recording-failed")).toBe(1));
  await act(async () => {});
  return hook;
}

async function startRecording(result: { current: ReturnType<typeof useRecorder> }) {
  fakeShell.answerOnce("start_recording", startReply);
  await act(() => result.current.start());
  expect(result.current.state).toBe("recording");
}

async function stopAndHold(result: { current: ReturnType<typeof useRecorder> }) {
  fakeShell.answerOnce("stop_recording", stopReply);
  fakeShell.answerOnce("read_recording", mp3Bytes.buffer);
  await act(() => result.current.stop());
  expect(result.current.state).toBe("ready");
}

beforeEach(() => fakeShell.reset());
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("useRecorder at mount", () => {
  it.each([
    ["pulse", true, true],
    ["wasapi", true, true],
    ["none", false, false],
  ])("backend %s: available %s, system audio included %s, and the start sends that", async (backend, available, included) => {
    fakeShell.answer("system_audio_backend", backend);
    const { result } = await mountRecorder();
    expect(result.current.systemAudio).toBe(backend);
    expect(result.current.systemAudioAvailable).toBe(available);
    expect(result.current.includeSystemAudio).toBe(included);
    await startRecording(result);
    expect(fakeShell.callsOf("start_recording")[0]).toEqual({
      includeSystemAudio: included,
      microphone: null,
      applicationWindow: null,
      trimSilence: true,
    });
  });

  it("keeps the initial values when the backend and recording questions fail", async () => {
    fakeShell.failOnce("system_audio_backend", "boom");
    fakeShell.failOnce("is_recording", "boom");
    fakeShell.failOnce("pending_recordings", "No pudimos leer las grabaciones guardadas: x");
    fakeShell.failOnce("input_devices", "No pudimos leer los micrófonos del equipo: x");
    fakeShell.failOnce("audio_windows", "No pudimos listar las ventanas abiertas.");
    const { result } = await mountRecorder();
    expect(result.current).toMatchObject({
      state: "idle",
      systemAudio: "none",
      systemAudioAvailable: false,
      includeSystemAudio: true,
      pending: [],
      devices: [],
      windows: [],
      error: null,
    });
  });

  it("re-attaches to a running recording: no id, warning or microphone; ticks fill it in; stop and reset work without an id", async () => {
    fakeShell.answer("is_recording", true);
    const { result } = await mountRecorder();
    expect(result.current).toMatchObject({ state: "recording", warning: null, activeMicrophone: null, seconds: 0 });

    await fakeShell.emit("recording-tick", { seconds: 90.5, elapsedSeconds: 120.4, microphoneLevel: 0.3, systemLevel: 0.1 });
    expect(result.current).toMatchObject({ seconds: 91, elapsed: 120, levels: { microphone: 0.3, system: 0.1 } });

    // saveCurrent has nothing to save before the stop tells the id.
    await act(() => result.current.saveCurrent());
    expect(fakeShell.callsOf("save_recording")).toEqual([]);

    await stopAndHold(result);
    expect(fakeShell.callsOf("read_recording")).toEqual([{ id: "18c2a-0" }]);
    fakeShell.answerOnce("save_recording", true);
    await act(() => result.current.saveCurrent());
    expect(fakeShell.callsOf("save_recording")).toEqual([{ id: "18c2a-0" }]);
  });

  it("reset of a re-attached recording cancels it natively", async () => {
    fakeShell.answer("is_recording", true);
    fakeShell.answer("cancel_recording", null);
    const { result } = await mountRecorder();
    await act(() => result.current.reset());
    expect(fakeShell.commands()).toContain("cancel_recording");
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
    expect(result.current.state).toBe("idle");
  });

  it("takes the chosen microphone from storage; a tab switch brings back system audio and no window", async () => {
    localStorage.setItem("trelvik:microphone", "wasapi:usb-1");
    const first = await mountRecorder();
    expect(first.result.current.microphone).toBe("wasapi:usb-1");
    act(() => {
      first.result.current.setIncludeSystemAudio(false);
      first.result.current.setApplicationWindow("3a00007");
      first.result.current.setMicrophone("pulse:alsa_input.usb");
    });
    expect(localStorage.getItem("trelvik:microphone")).toBe("pulse:alsa_input.usb");
    first.unmount();
    await waitFor(() =>
      expect([...fakeShell.unsubscribed].sort()).toEqual(["recording-failed", "recording-notice", "recording-tick"]),
    );

    const second = await mountRecorder();
    expect(second.result.current).toMatchObject({
      microphone: "pulse:alsa_input.usb",
      includeSystemAudio: true,
      applicationWindow: null,
    });
    act(() => second.result.current.setMicrophone(null));
    expect(localStorage.getItem("trelvik:microphone")).toBeNull();
  });

  it("reloads microphones and windows, not the pending list, when the window gains the focus", async () => {
    await mountRecorder();
    fakeShell.calls = [];
    fakeShell.answer("input_devices", [{ id: "pulse:mic", name: "Mic", isDefault: true }]);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(fakeShell.commands().sort()).toEqual(["audio_windows", "input_devices"]);
  });
});

describe("useRecorder start and stop", () => {
  it("sends the held choices and the trim-silence preference; holds the reply", async () => {
    localStorage.setItem("trelvik:trim-silence", "false");
    localStorage.setItem("trelvik:microphone", "pulse:gone");
    const { result } = await mountRecorder();
    act(() => {
      result.current.setIncludeSystemAudio(false);
      result.current.setApplicationWindow("4c0000a");
    });
    fakeShell.answerOnce("start_recording", { ...startReply, warning: "No pudimos capturar el audio del sistema." });
    await act(() => result.current.start());
    expect(fakeShell.callsOf("start_recording")).toEqual([
      { includeSystemAudio: false, microphone: "pulse:gone", applicationWindow: "4c0000a", trimSilence: false },
    ]);
    expect(result.current).toMatchObject({
      state: "recording",
      activeMicrophone: "Micrófono USB",
      warning: "No pudimos capturar el audio del sistema.",
      blob: null,
      seconds: 0,
      elapsed: 0,
      levels: zeroLevels,
    });
  });

  it.each([
    ["its own text", "Ya hay una grabación en curso.", "Ya hay una grabación en curso."],
    [
      "the fallback for a blank text",
      " ",
      "No pudimos empezar a grabar. Revisa el micrófono en Ajustes del sistema > Privacidad y seguridad.",
    ],
  ])("a failed start shows %s and stays idle", async (_, failure, shown) => {
    const { result } = await mountRecorder();
    fakeShell.failOnce("start_recording", failure);
    await act(() => result.current.start());
    expect(result.current.state).toBe("idle");
    expect(result.current.error).toBe(shown);
  });

  it("stop holds the recording as an audio/mpeg blob with the rounded counters", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    await fakeShell.emit("recording-tick", { seconds: 5, elapsedSeconds: 7, microphoneLevel: 0.5, systemLevel: 0.2 });
    fakeShell.answer("pending_recordings", [pendingItem]);
    await stopAndHold(result);
    expect(result.current).toMatchObject({ seconds: 13, trimmedSeconds: 30, levels: zeroLevels, pending: [pendingItem] });
    expect(result.current.blob?.type).toBe("audio/mpeg");
    expect(new Uint8Array(await result.current.blob!.arrayBuffer())).toEqual(mp3Bytes);
  });

  it.each([
    ["the stop", () => fakeShell.failOnce("stop_recording", "")],
    [
      "the read after it",
      () => {
        fakeShell.answerOnce("stop_recording", stopReply);
        fakeShell.failOnce("read_recording", "");
      },
    ],
  ])("when %s fails: idle, the fallback text shown, the pending list reloaded", async (_, script) => {
    const { result } = await mountRecorder();
    await startRecording(result);
    script();
    fakeShell.answer("pending_recordings", [pendingItem]);
    await act(() => result.current.stop());
    expect(result.current).toMatchObject({ state: "idle", error: "No pudimos cerrar la grabación.", blob: null, pending: [pendingItem] });
  });

  it("after a failed read the stopped recording's id stays current", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    fakeShell.answerOnce("stop_recording", stopReply);
    fakeShell.failOnce("read_recording", "Esa grabación ya no está en el equipo.");
    await act(() => result.current.stop());
    expect(result.current.error).toBe("Esa grabación ya no está en el equipo.");
    fakeShell.answerOnce("save_recording", true);
    await act(() => result.current.saveCurrent());
    expect(fakeShell.callsOf("save_recording")).toEqual([{ id: "18c2a-0" }]);
  });
});

describe("useRecorder events", () => {
  it("a failed recording goes idle with its text, then is stopped natively and the pending list shows it", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    await fakeShell.emit("recording-tick", { seconds: 3, elapsedSeconds: 3, microphoneLevel: 0.7, systemLevel: 0.4 });
    const unfinished = { ...pendingItem, id: "18c2a-0", finished: false };
    fakeShell.answer("pending_recordings", [unfinished]);
    fakeShell.failOnce("stop_recording", "No pudimos escribir el MP3: disco lleno");
    fakeShell.calls = [];
    await fakeShell.emit("recording-failed", { message: "No pudimos escribir el MP3: disco lleno" });
    await waitFor(() => expect(result.current.pending).toEqual([unfinished]));
    expect(result.current).toMatchObject({ state: "idle", error: "No pudimos escribir el MP3: disco lleno", levels: zeroLevels });
    expect(fakeShell.commands()).toEqual(["stop_recording", "pending_recordings"]);
    // The failed recording is no longer held: a save of the current recording does nothing.
    await act(() => result.current.saveCurrent());
    expect(fakeShell.callsOf("save_recording")).toEqual([]);
  });

  it.each([
    ["a microphone notice naming its device", { source: "microphone", device: "Micrófono interno" }, "Micrófono interno"],
    ["a microphone notice without a device", { source: "microphone", device: null }, "Micrófono USB"],
    ["a system notice", { source: "system", device: "Altavoces" }, "Micrófono USB"],
  ])("%s: the notice is held, the microphone name follows, the device list reloads", async (_, fields, microphone) => {
    const { result } = await mountRecorder();
    await startRecording(result);
    fakeShell.calls = [];
    const notice = { ...fields, message: "Cambiamos de micrófono.", kind: "info", settings: false };
    await fakeShell.emit("recording-notice", notice);
    expect(result.current.notice).toEqual(notice);
    expect(result.current.activeMicrophone).toBe(microphone);
    expect(fakeShell.commands()).toEqual(["input_devices"]);
    act(() => result.current.dismissNotice());
    expect(result.current.notice).toBeNull();
  });
});

describe("useRecorder with a held recording", () => {
  it("keep releases it and leaves its files; reset deletes them", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    await stopAndHold(result);
    fakeShell.answer("pending_recordings", [{ ...pendingItem, id: "18c2a-0" }]);
    act(() => result.current.keep());
    await waitFor(() => expect(result.current.pending).toHaveLength(1));
    expect(result.current).toMatchObject({ state: "idle", blob: null, seconds: 0, trimmedSeconds: 0 });
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);

    fakeShell.answer("pending_recordings", []);
    fakeShell.answerOnce("read_recording", mp3Bytes.buffer);
    await act(() => result.current.recover({ ...pendingItem, id: "18c2a-0" }));
    expect(result.current).toMatchObject({ state: "ready", seconds: 62, trimmedSeconds: 0 });
    fakeShell.answer("discard_recording", null);
    await act(() => result.current.reset());
    expect(fakeShell.callsOf("discard_recording")).toEqual([{ id: "18c2a-0" }]);
    expect(fakeShell.commands()).not.toContain("cancel_recording");
    expect(result.current.state).toBe("idle");
  });

  it("consumed lets go of the held id without deleting again, and keeps showing the recording", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    await stopAndHold(result);
    expect(result.current.heldRecordingId()).toBe("18c2a-0");
    const listed = fakeShell.callsOf("pending_recordings").length;
    await act(async () => result.current.consumed("18c2a-0"));
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
    expect(fakeShell.callsOf("pending_recordings")).toHaveLength(listed + 1);
    expect(result.current.heldRecordingId()).toBeNull();
    expect(result.current).toMatchObject({ state: "ready", seconds: 13 });
    expect(result.current.blob).not.toBeNull();
    // The id is gone: a later reset deletes nothing.
    await act(() => result.current.reset());
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
  });

  it("consumed of another recording keeps the held one", async () => {
    const { result } = await mountRecorder();
    await startRecording(result);
    await stopAndHold(result);
    await act(async () => result.current.consumed("17000-3"));
    expect(result.current.heldRecordingId()).toBe("18c2a-0");
  });

  it("a failed reopen shows its text, reloads the list and keeps the state", async () => {
    const { result } = await mountRecorder();
    fakeShell.failOnce("read_recording", "");
    fakeShell.calls = [];
    await act(() => result.current.recover(pendingItem));
    expect(result.current).toMatchObject({ state: "idle", error: "No pudimos abrir esa grabación." });
    expect(fakeShell.commands()).toEqual(["read_recording", "pending_recordings"]);
  });

  it("discarding the held recording's id forgets it", async () => {
    const { result } = await mountRecorder();
    fakeShell.answerOnce("read_recording", mp3Bytes.buffer);
    await act(() => result.current.recover(pendingItem));
    fakeShell.failOnce("discard_recording", "gone");
    await act(() => result.current.discard(pendingItem.id));
    await act(() => result.current.saveCurrent());
    expect(fakeShell.callsOf("save_recording")).toEqual([]);
  });

  it.each([
    ["a written copy", (held: HeldReply) => held.resolve(true), { savedAudio: true, saveError: null }],
    ["a cancelled dialog", (held: HeldReply) => held.resolve(false), { savedAudio: false, saveError: null }],
    [
      "a failed copy",
      (held: HeldReply) => held.reject("No pudimos guardar el audio: Permission denied"),
      { savedAudio: false, saveError: "No pudimos guardar el audio: Permission denied" },
    ],
    ["a failure without text", (held: HeldReply) => held.reject(""), { saveError: "No pudimos guardar el audio." }],
  ])("save with %s: savingId is set while the dialog is open and cleared after", async (_, settle, expected) => {
    const { result } = await mountRecorder();
    const held = fakeShell.holdOnce("save_recording");
    let saving!: Promise<void>;
    act(() => {
      saving = result.current.save(pendingItem.id);
    });
    expect(result.current.savingId).toBe(pendingItem.id);
    await settle(held);
    await act(() => saving);
    expect(result.current).toMatchObject({ savingId: null, ...expected });
    expect(fakeShell.callsOf("save_recording")).toEqual([{ id: pendingItem.id }]);
  });
});

describe("useRecorder when answers overlap", () => {
  const refused = "Ya hay una grabación en curso.";
  const microphoneFailure = "No pudimos abrir el micrófono: dispositivo ocupado";

  it.each([
    ["the mount's answer comes before the refusal", refused, true, "mount first"],
    ["the refusal comes before the mount's answer", refused, true, "refusal first"],
    ["another failure while nothing runs", microphoneFailure, false, "refusal first"],
  ] as const)(
    "a start pressed while the mount asks is_recording, %s: the state stays, is_recording is asked again",
    async (_, failure, running, order) => {
      const mountAnswer = fakeShell.holdOnce("is_recording");
      fakeShell.answer("is_recording", running);
      const { result } = await mountRecorder();
      const start = fakeShell.holdOnce("start_recording");
      let starting!: Promise<void>;
      act(() => {
        starting = result.current.start();
      });
      if (order === "mount first") await mountAnswer.resolve(running);
      await start.reject(failure);
      await act(() => starting);
      if (order === "refusal first") await mountAnswer.resolve(running);
      await act(async () => {});
      expect(result.current.state).toBe(running ? "recording" : "idle");
      expect(result.current.error).toBe(failure);
      expect(fakeShell.callsOf("is_recording")).toHaveLength(2);
    },
  );

  it.each([
    [
      "the mount's is_recording after a start and a stop: the held recording stays",
      async (result: { current: ReturnType<typeof useRecorder> }, late: HeldReply) => {
        await startRecording(result);
        await stopAndHold(result);
        await late.resolve(true);
        expect(result.current.state).toBe("ready");
      },
      "is_recording",
    ],
    [
      "a reopen's read after the mount re-attached a running recording: the recording stays shown",
      async (result: { current: ReturnType<typeof useRecorder> }, late: HeldReply) => {
        const read = fakeShell.holdOnce("read_recording");
        let reopening!: Promise<void>;
        act(() => {
          reopening = result.current.recover(pendingItem);
        });
        await late.resolve(true);
        expect(result.current.state).toBe("recording");
        await read.resolve(mp3Bytes.buffer);
        await act(() => reopening);
        expect(result.current).toMatchObject({ state: "recording", blob: null });
      },
      "is_recording",
    ],
  ])("a late answer is dropped: %s", async (_, play, held) => {
    const late = fakeShell.holdOnce(held);
    const { result } = await mountRecorder();
    await play(result, late);
  });

  it("a running recording the mount hears of after a reopen is shown; the reopened one goes back to the pending list", async () => {
    const late = fakeShell.holdOnce("is_recording");
    const { result } = await mountRecorder();
    fakeShell.answerOnce("read_recording", mp3Bytes.buffer);
    await act(() => result.current.recover(pendingItem));
    expect(result.current.state).toBe("ready");
    await late.resolve(true);
    expect(result.current).toMatchObject({ state: "recording", blob: null, seconds: 0 });
    fakeShell.answer("pending_recordings", [pendingItem]);
    fakeShell.answerOnce("stop_recording", stopReply);
    fakeShell.answerOnce("read_recording", mp3Bytes.buffer);
    await act(() => result.current.stop());
    expect(fakeShell.callsOf("read_recording")).toEqual([{ id: pendingItem.id }, { id: stopReply.id }]);
    expect(fakeShell.callsOf("discard_recording")).toEqual([]);
    expect(result.current.pending).toEqual([pendingItem]);
  });

  const older = { id: "18c00-1", startedAtMs: 1_765_000_000_000, seconds: 10, finished: true, systemAudio: false };
  it.each([
    ["pending_recordings", "pending", [older], [], (recorder: ReturnType<typeof useRecorder>) => recorder.discard("18c00-1")],
    [
      "input_devices",
      "devices",
      [{ id: "pulse:old", name: "Antiguo", isDefault: true }],
      [{ id: "pulse:usb", name: "Auriculares USB", isDefault: true }],
      async () => {
        window.dispatchEvent(new Event("focus"));
      },
    ],
    [
      "audio_windows",
      "windows",
      [{ id: "3a00007", pid: 4100, title: "Cerrada" }],
      [{ id: "4c0000a", pid: 4200, title: "Navegador" }],
      (recorder: ReturnType<typeof useRecorder>) => recorder.refreshWindows(),
    ],
  ] as const)("%s: an answer that comes back after a newer one is dropped", async (command, field, stale, newest, askAgain) => {
    fakeShell.answer("discard_recording", null);
    const first = fakeShell.holdOnce(command);
    fakeShell.answer(command, newest);
    const { result } = await mountRecorder();
    await act(() => askAgain(result.current));
    expect(result.current[field]).toEqual(newest);
    await first.resolve(stale);
    expect(result.current[field]).toEqual(newest);
  });

  const cardA = "18c00-1";
  const cardB = "18c00-2";
  it.each([
    [
      "the older ends first with a copy written",
      cardA,
      (held: HeldReply) => held.resolve(true),
      { savingId: cardB, savedAudio: true, saveError: null },
      (held: HeldReply) => held.resolve(false),
      { savingId: null, savedAudio: true, saveError: null },
    ],
    [
      "the newer ends first with a failure",
      cardB,
      (held: HeldReply) => held.reject("No pudimos guardar el audio: disco lleno"),
      { savingId: cardA, savedAudio: false, saveError: "No pudimos guardar el audio: disco lleno" },
      (held: HeldReply) => held.resolve(true),
      { savingId: null, savedAudio: true, saveError: "No pudimos guardar el audio: disco lleno" },
    ],
  ])("two saves from different cards, %s: the other stays busy until its own dialog closes", async (_, firstId, endFirst, afterFirst, endOther, afterBoth) => {
    const { result } = await mountRecorder();
    const dialogs: Record<string, HeldReply> = {
      [cardA]: fakeShell.holdOnce("save_recording"),
      [cardB]: fakeShell.holdOnce("save_recording"),
    };
    let saves!: Promise<void>[];
    act(() => {
      saves = [result.current.save(cardA), result.current.save(cardB)];
    });
    expect(result.current.savingId).toBe(cardB);
    await endFirst(dialogs[firstId]);
    expect(result.current).toMatchObject(afterFirst);
    await endOther(dialogs[firstId === cardA ? cardB : cardA]);
    await act(() => Promise.all(saves));
    expect(result.current).toMatchObject(afterBoth);
    expect(fakeShell.callsOf("save_recording")).toEqual([{ id: cardA }, { id: cardB }]);
  });

  it("a second save of a card whose dialog is still open opens no second dialog", async () => {
    const { result } = await mountRecorder();
    const dialog = fakeShell.holdOnce("save_recording");
    fakeShell.answer("save_recording", true);
    let saving!: Promise<void>;
    act(() => {
      saving = result.current.save(cardA);
    });
    await act(() => result.current.save(cardA));
    expect(fakeShell.callsOf("save_recording")).toEqual([{ id: cardA }]);
    expect(result.current.savingId).toBe(cardA);
    await dialog.resolve(true);
    await act(() => saving);
    expect(result.current).toMatchObject({ savingId: null, savedAudio: true });
  });
});
