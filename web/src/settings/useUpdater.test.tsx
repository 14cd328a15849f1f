import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in for the desktop shell: each command answers through a handler the test sets, and
// events reach whoever listens to their name.
const shell = vi.hoisted(() => {
  const listeners = new Map<string, (payload: unknown) => void>();
  const handlers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  return {
    listeners,
    handlers,
    calls,
    emit(event: string, payload: unknown) {
      listeners.get(event)?.(payload);
    },
    module: {
      inShell: true,
      invoke: async (command: string, args: Record<string, unknown> = {}) => {
        calls.push({ command, args });
        const handler = handlers.get(command);
        if (!handler) throw `Command ${command} not found`;
        return handler(args);
      },
      listen: async (event: string, handler: (payload: unknown) => void) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
      openUrl: async () => {},
      shellFetch: fetch,
    },
  };
});
vi.mock("../lib/shell", () => shell.module);

const { useUpdater, updateCheckIntervalMs, recordingBlocksUpdateText } = await import("./useUpdater");
const { UpdateBanner } = await import("./UpdateBanner");

function Banner() {
  return <UpdateBanner updater={useUpdater()} />;
}

// A download the test drives: it emits the plug-in's events on the page's channel, then ends.
function controlledDownload() {
  let finish!: (error?: string) => void;
  let channel = "";
  shell.handlers.set("plugin:updater|download_and_install", (args) => {
    channel = String(args.channel);
    return new Promise((resolve, reject) => {
      finish = (error) => (error === undefined ? resolve(null) : reject(error));
    });
  });
  return {
    send: (payload: unknown) => act(() => shell.emit(channel, payload)),
    finish: (error?: string) => act(async () => finish(error)),
  };
}

const commandsCalled = () => shell.calls.map((c) => c.command);
const flush = () => act(async () => {});

let recording: boolean | "fails";
let offered: { version: string; notes?: string | null } | null | "fails";

beforeEach(() => {
  shell.listeners.clear();
  shell.handlers.clear();
  shell.calls.length = 0;
  recording = false;
  offered = { version: "0.2.0", notes: "Mejoras en la subida.\nCorrecciones." };
  shell.handlers.set("plugin:updater|check", () => {
    if (offered === "fails") throw "no pudimos leer el manifiesto";
    return offered;
  });
  shell.handlers.set("is_recording", () => {
    if (recording === "fails") throw "estado del grabador no disponible";
    return recording;
  });
  shell.handlers.set("plugin:process|restart", () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Rendering is slow on a loaded machine (the first render loads the icons and the DOM).
describe("update banner", { timeout: 20_000 }, () => {
  it("offers a found version with its notes, line breaks kept", async () => {
    render(<Banner />);
    await flush();
    expect(screen.getByText("Hay una versión nueva de Trelvik (0.2.0).")).toBeTruthy();
    expect(screen.getByText(/Mejoras en la subida\./).textContent).toBe("Mejoras en la subida.\nCorrecciones.");
    expect(screen.getByRole("button", { name: "Actualizar" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Descartar el aviso de actualización" })).toBeTruthy();
  });

  it.each([
    ["no newer version", null],
    ["a failed check", "fails" as const],
  ])("shows nothing after %s", async (_, answer) => {
    offered = answer;
    const { container } = render(<Banner />);
    await flush();
    expect(container.innerHTML).toBe("");
  });

  it("leaves out notes made only of white space", async () => {
    offered = { version: "0.2.0", notes: " \n\t " };
    render(<Banner />);
    await flush();
    expect(screen.getByRole("region").textContent).toBe("Hay una versión nueva de Trelvik (0.2.0).Actualizar");
  });

  it.each([
    ["running", true],
    ["unknown because the question failed", "fails" as const],
  ])("refuses to install while a recording is %s", async (_, state) => {
    recording = state;
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    expect(screen.getByText(recordingBlocksUpdateText)).toBeTruthy();
    expect(screen.getByText("Hay una versión nueva de Trelvik (0.2.0).")).toBeTruthy();
    expect(commandsCalled()).not.toContain("plugin:updater|download_and_install");
  });

  it("follows a download of known size in whole percentages up to 100, then restarts", async () => {
    const download = controlledDownload();
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    expect(screen.getByText("Instalando Trelvik 0.2.0...")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull(); // no action and no dismiss while downloading
    expect(screen.queryByText(/Correcciones/)).toBeNull();

    download.send({ event: "Started", data: { contentLength: 3000 } });
    expect(screen.getByText("Instalando Trelvik 0.2.0 (0%)")).toBeTruthy();
    download.send({ event: "Progress", data: { chunkLength: 1000 } });
    expect(screen.getByText("Instalando Trelvik 0.2.0 (33%)")).toBeTruthy();
    download.send({ event: "Progress", data: { chunkLength: 2500 } });
    expect(screen.getByText("Instalando Trelvik 0.2.0 (100%)")).toBeTruthy();
    download.send({ event: "Finished" });
    await download.finish();

    expect(screen.getByText("Trelvik 0.2.0 está lista. Reinicia para empezar a usarla.")).toBeTruthy();
    expect(commandsCalled().filter((c) => c === "plugin:process|restart")).toHaveLength(1);
    expect(shell.listeners.size).toBe(0); // the download channel was closed
  });

  it("shows no percentage when the size is unknown", async () => {
    const download = controlledDownload();
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    download.send({ event: "Started", data: { contentLength: null } });
    download.send({ event: "Progress", data: { chunkLength: 4096 } });
    expect(screen.getByText("Instalando Trelvik 0.2.0...")).toBeTruthy();
  });

  it.each([
    ["the plug-in's message", "La firma de la actualización no es válida.", "La firma de la actualización no es válida."],
    ["the fallback for an empty reason", "", "No pudimos instalar la actualización. Inténtalo de nuevo más tarde."],
  ])("puts a failed installation back to available with %s", async (_, reason, shown) => {
    const download = controlledDownload();
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    await download.finish(reason);
    expect(screen.getByText("Hay una versión nueva de Trelvik (0.2.0).")).toBeTruthy();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(commandsCalled()).not.toContain("plugin:process|restart");
  });

  it("waits for a recording started during the download before restarting", async () => {
    const download = controlledDownload();
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    recording = true;
    await download.finish();
    expect(screen.getByText("Trelvik 0.2.0 está lista. Reinicia para empezar a usarla.")).toBeTruthy();
    expect(screen.getByText(recordingBlocksUpdateText)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Descartar el aviso de actualización" })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Reiniciar ahora" }));
    expect(commandsCalled()).not.toContain("plugin:process|restart");
    recording = false;
    await userEvent.click(screen.getByRole("button", { name: "Reiniciar ahora" }));
    expect(commandsCalled().filter((c) => c === "plugin:process|restart")).toHaveLength(1);
  });

  it.each([
    ["its message", "No se pudo reiniciar Trelvik.", "No se pudo reiniciar Trelvik."],
    ["the text already shown when it has no message", "", recordingBlocksUpdateText],
  ])("a failed restart shows %s", async (_, reason, shown) => {
    const download = controlledDownload();
    render(<Banner />);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Actualizar" }));
    recording = true;
    await download.finish();
    expect(screen.getByText(recordingBlocksUpdateText)).toBeTruthy();
    recording = false;
    shell.handlers.set("plugin:process|restart", () => {
      throw reason;
    });
    await userEvent.click(screen.getByRole("button", { name: "Reiniciar ahora" }));
    expect(commandsCalled().filter((c) => c === "plugin:process|restart")).toHaveLength(1);
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it("checks every six hours; a dismissed version stays hidden, a higher one shows again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<Banner />);
    await flush();
    await user.click(screen.getByRole("button", { name: "Descartar el aviso de actualización" }));
    expect(screen.queryByRole("region")).toBeNull();

    await act(async () => vi.advanceTimersByTime(updateCheckIntervalMs));
    expect(commandsCalled().filter((c) => c === "plugin:updater|check")).toHaveLength(2);
    expect(screen.queryByRole("region")).toBeNull();

    offered = { version: "0.3.0" };
    await act(async () => vi.advanceTimersByTime(updateCheckIntervalMs));
    expect(screen.getByText("Hay una versión nueva de Trelvik (0.3.0).")).toBeTruthy();
  });

  it("ignores checks while installing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    controlledDownload();
    render(<Banner />);
    await flush();
    await user.click(screen.getByRole("button", { name: "Actualizar" }));
    offered = { version: "0.3.0" };
    await act(async () => vi.advanceTimersByTime(updateCheckIntervalMs));
    expect(commandsCalled().filter((c) => c === "plugin:updater|check")).toHaveLength(2);
    expect(screen.getByText("Instalando Trelvik 0.2.0...")).toBeTruthy();
  });

  it("stops checking once unmounted", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { unmount } = render(<Banner />);
    await flush();
    unmount();
    await act(async () => vi.advanceTimersByTime(3 * updateCheckIntervalMs));
    expect(commandsCalled().filter((c) => c === "plugin:updater|check")).toHaveLength(1);
  });
});
