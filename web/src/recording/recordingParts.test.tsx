import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { limitWarningText } from "./limitWarning";
import { MicrophonePicker } from "./MicrophonePicker";
import { PendingRecordingCard, pendingDateFormat } from "./PendingRecordingCard";
import { SourceLevel } from "./SourceLevel";
import { SystemAudioSwitch } from "./SystemAudioSwitch";
import { WindowChooser } from "./WindowChooser";

afterEach(cleanup);

const optionTexts = (select: HTMLElement) =>
  within(select)
    .getAllByRole("option")
    .map((option) => option.textContent);

describe("limitWarningText", () => {
  const first = (left: string) =>
    `Quedan ${left} para llegar al máximo que se puede subir (1:49:13). Detén la grabación y genera el acta antes de eso.`;
  const second =
    "La grabación pasó de 1:49:13 y ya no cabe en una subida. Puedes detenerla y queda guardada en el equipo, pero el acta necesita una grabación más corta.";
  it.each([
    [0, null],
    [5952, null],
    [5953, first("10:00")],
    [6552, first("00:01")],
    [6553, second],
    [9000, second],
  ])("%i s of kept audio", (seconds, text) => {
    expect(limitWarningText(seconds)).toBe(text);
  });
});

describe("MicrophonePicker", () => {
  const devices = [
    { id: "pulse:usb", name: "Micrófono USB", isDefault: false },
    { id: "pulse:builtin", name: "Micrófono interno", isDefault: true },
  ];

  it("names the default device in the automatic choice and lists every device", () => {
    render(<MicrophonePicker devices={devices} selected={null} onSelect={() => {}} />);
    expect(optionTexts(screen.getByLabelText("Dispositivo de micrófono"))).toEqual([
      "Automático (del sistema), Micrófono interno",
      "Micrófono USB",
      "Micrófono interno",
    ]);
    expect(screen.queryByRole("button", { name: "Usar predeterminado" })).toBeNull();
    expect(screen.getByText("Si cambias de micrófono a mitad de reunión, se adaptará automáticamente.")).toBeTruthy();
  });

  it("keeps an unplugged choice as its key with the reconnect hint; the default button clears it", () => {
    const onSelect = vi.fn();
    render(<MicrophonePicker devices={devices} selected="pulse:headset" onSelect={onSelect} />);
    const select = screen.getByLabelText("Dispositivo de micrófono") as HTMLSelectElement;
    expect(optionTexts(select).at(-1)).toBe("pulse:headset (desconectado)");
    expect(select.value).toBe("pulse:headset");
    expect(screen.getByText("No está conectado ahora. Se utilizará el del sistema si no se reconecta.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Usar predeterminado" }));
    expect(onSelect).toHaveBeenLastCalledWith(null);
    fireEvent.change(select, { target: { value: "" } });
    expect(onSelect).toHaveBeenLastCalledWith(null);
    fireEvent.change(select, { target: { value: "pulse:usb" } });
    expect(onSelect).toHaveBeenLastCalledWith("pulse:usb");
  });

  it("without a default device the automatic choice has no name", () => {
    render(<MicrophonePicker devices={[]} selected={null} onSelect={() => {}} />);
    expect(optionTexts(screen.getByLabelText("Dispositivo de micrófono"))).toEqual(["Automático (del sistema)"]);
  });
});

describe("WindowChooser", () => {
  const windows = [
    { id: "3a00007", pid: 4100, title: "Llamada - Equipo" },
    { id: "4c0000a", pid: 4200, title: "Navegador" },
  ];

  it("offers the whole system, each window, and a closed chosen window", () => {
    const onSelect = vi.fn();
    const onRefresh = vi.fn();
    const { rerender } = render(
      <WindowChooser windows={windows} selected="3a00007" onSelect={onSelect} onRefresh={onRefresh} />,
    );
    const select = screen.getByLabelText("Ventana de la reunión") as HTMLSelectElement;
    expect(optionTexts(select)).toEqual(["Todo el audio del sistema", "Llamada - Equipo", "Navegador"]);
    fireEvent.change(select, { target: { value: "" } });
    expect(onSelect).toHaveBeenLastCalledWith(null);
    fireEvent.click(screen.getByRole("button", { name: "Actualizar aplicaciones" }));
    expect(onRefresh).toHaveBeenCalledOnce();

    rerender(<WindowChooser windows={windows.slice(1)} selected="3a00007" onSelect={onSelect} onRefresh={onRefresh} />);
    expect(optionTexts(select)).toEqual(["Todo el audio del sistema", "Navegador", "Ventana cerrada. Elige otra fuente"]);
    expect(select.value).toBe("3a00007");
  });
});

describe("SystemAudioSwitch", () => {
  it.each([
    [true, true, "true", 1],
    [true, false, "false", 1],
    [false, true, "false", 0],
  ])("available %s, included %s: shown on %s, a click flips it %i times", (available, included, checked, flips) => {
    const onChange = vi.fn();
    render(<SystemAudioSwitch available={available} known included={included} onChange={onChange} />);
    const row = screen.getByRole("switch", { name: "Capturar audio del sistema" });
    expect(row.getAttribute("aria-checked")).toBe(checked);
    fireEvent.click(row);
    expect(onChange).toHaveBeenCalledTimes(flips);
    if (flips) expect(onChange).toHaveBeenCalledWith(!included);
    expect(
      screen.queryByText(
        "Este sistema no permite capturar el audio que reproduce el equipo. Se grabará únicamente tu micrófono.",
      ) !== null,
    ).toBe(!available);
  });
});

describe("SourceLevel", () => {
  it.each([
    [0.504, false, "50%"],
    [0.005, false, "1%"],
    [1.7, false, "100%"],
    [-0.2, false, "0%"],
    [0.8, true, "0%"],
  ])("level %s, disabled %s → %s", (level, disabled, text) => {
    render(<SourceLevel icon={null} label="Tu micrófono" level={level} disabled={disabled} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("PendingRecordingCard", () => {
  const startedAtMs = Date.UTC(2026, 2, 4, 15, 7);
  it.each([
    [{ finished: true, systemAudio: true }, "Micrófono y audio del sistema"],
    [{ finished: true, systemAudio: false }, "Solo micrófono"],
    [{ finished: false, systemAudio: true }, "Sesión interrumpida, audio recuperado"],
  ])("%j reads %s", (fields, sources) => {
    render(
      <PendingRecordingCard
        meta={{ id: "a-1", startedAtMs, seconds: 3725.5, ...fields }}
        onUse={() => {}}
        onSave={() => {}}
        onDiscard={() => {}}
        saving={false}
      />,
    );
    expect(screen.getByText(`${pendingDateFormat.format(new Date(startedAtMs))}, 1:02:06`)).toBeTruthy();
    expect(screen.getByText(sources)).toBeTruthy();
  });

  it("its three buttons call their handlers and are all disabled while saving", () => {
    const handlers = { onUse: vi.fn(), onSave: vi.fn(), onDiscard: vi.fn() };
    const meta = { id: "a-1", startedAtMs, seconds: 10, finished: true, systemAudio: false };
    const { rerender } = render(<PendingRecordingCard meta={meta} {...handlers} saving={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Procesar" }));
    fireEvent.click(screen.getByRole("button", { name: "Guardar audio MP3" }));
    fireEvent.click(screen.getByRole("button", { name: "Descartar la grabación" }));
    expect([handlers.onUse, handlers.onSave, handlers.onDiscard].map((h) => h.mock.calls.length)).toEqual([1, 1, 1]);
    rerender(<PendingRecordingCard meta={meta} {...handlers} saving />);
    for (const button of screen.getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it("formats dates as day, short month and time without year or seconds", () => {
    const text = pendingDateFormat.format(new Date(startedAtMs));
    expect(text).not.toMatch(/2026/);
    expect(text).toMatch(/^\d{1,2} [a-z]+\.?,? .*\d{2}:\d{2}/i);
  });
});
