import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthContextValue } from "../auth/AuthProvider";

const shell = vi.hoisted(() => ({
  answers: new Map<string, () => unknown>(),
  calls: [] as { command: string; args: unknown }[],
  opened: [] as string[],
}));
vi.mock("../lib/shell", () => ({
  inShell: true,
  invoke: async (command: string, args: unknown) => {
    shell.calls.push({ command, args });
    const answer = shell.answers.get(command);
    if (!answer) throw `Command ${command} not found`;
    return answer();
  },
  listen: async () => () => {},
  openUrl: async (url: string) => {
    shell.opened.push(url);
  },
  shellFetch: fetch,
}));
const auth = vi.hoisted(() => ({ value: null as unknown as AuthContextValue }));
vi.mock("../auth/AuthProvider", () => ({ useAuth: () => auth.value }));

const { SettingsScreen } = await import("./SettingsScreen");
const { ThemeProvider } = await import("../lib/theme");
const { webConfig } = await import("../lib/webConfig");

function signedIn(email: string | undefined, plan: string | null, signOut = vi.fn(async () => {})): AuthContextValue {
  return { session: { user: { id: "u1", email } } as AuthContextValue["session"], ready: true, plan, signOut };
}

async function renderSettings() {
  const view = render(
    <ThemeProvider defaultTheme="system">
      <SettingsScreen />
    </ThemeProvider>,
  );
  await act(async () => {});
  return view;
}

const card = (heading: string) => screen.getByRole("heading", { name: heading }).closest("section") as HTMLElement;

beforeEach(() => {
  shell.answers.clear();
  shell.calls.length = 0;
  shell.opened.length = 0;
  localStorage.clear();
  document.documentElement.classList.remove("dark");
  shell.answers.set("plugin:app|version", () => "0.1.5");
  shell.answers.set("system_audio_backend", () => "pulse");
  auth.value = signedIn("ana@empresa.co", "pro");
});

afterEach(cleanup);

// Rendering is slow on a loaded machine (the first render loads the icons and the DOM).
describe("settings screen", { timeout: 20_000 }, () => {
  it.each([
    ["free", "Plan Básico", "GRATIS"],
    ["lite", "Plan Lite", "LITE"],
    ["pro", "Plan Profesional", "PRO"],
    ["enterprise", "Plan Enterprise", "ENTERPRISE"],
    ["platinum", "Plan Básico", "GRATIS"],
    [null, "Plan Básico", "GRATIS"],
  ])("shows plan %s as %s with tag %s", async (plan, name, tag) => {
    auth.value = signedIn("ana@empresa.co", plan);
    await renderSettings();
    const account = within(card("Cuenta y Suscripción"));
    expect(account.getByText(tag)).toBeTruthy();
    expect(account.getByText(`${name}, sesión activa`)).toBeTruthy();
  });

  it("shows the e-mail's initial, or U without e-mail, and signs out", async () => {
    const signOut = vi.fn(async () => {});
    auth.value = signedIn("ana@empresa.co", "pro", signOut);
    const view = await renderSettings();
    expect(within(card("Cuenta y Suscripción")).getByText("A")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cerrar sesión" }));
    expect(signOut).toHaveBeenCalledTimes(1);
    view.unmount();

    auth.value = signedIn(undefined, "pro");
    await renderSettings();
    expect(within(card("Cuenta y Suscripción")).getByText("U")).toBeTruthy();
  });

  it("shows the version footer, and none when the shell does not answer", async () => {
    const view = await renderSettings();
    expect(screen.getByText("Trelvik Desktop, versión 0.1.5. Asistente Ejecutivo de Reuniones")).toBeTruthy();
    view.unmount();
    shell.answers.set("plugin:app|version", () => {
      throw "no disponible";
    });
    await renderSettings();
    expect(screen.queryByText(/Trelvik Desktop, versión/)).toBeNull();
  });

  it.each([
    ["pulse", "Linux PulseAudio / PipeWire", /participantes\. Necesita un servidor de sonido PulseAudio o PipeWire\.$/],
    ["wasapi", "Windows WASAPI", /graba a la vez el micrófono y el audio de salida del sistema/],
    ["none", "Solo micrófono", /solo se puede grabar el micrófono/],
  ])("describes the %s capture back end", async (backend, label, detail) => {
    shell.answers.set("system_audio_backend", () => backend);
    await renderSettings();
    const capture = within(card("Captura de Audio y Permisos"));
    expect(capture.getByText(label)).toBeTruthy();
    expect(capture.getByText(detail)).toBeTruthy();
    expect(capture.queryByRole("button", { name: "Ver permisos en Ajustes de macOS" })).toBeNull();
  });

  it("says nothing about the capture back end until the native side answers", async () => {
    shell.answers.set("system_audio_backend", () => new Promise(() => {}));
    await renderSettings();
    const capture = within(card("Captura de Audio y Permisos"));
    expect(capture.queryByText("Solo micrófono")).toBeNull();
    expect(capture.queryByText(/solo se puede grabar el micrófono/)).toBeNull();
    expect(capture.getByText("Recortar los silencios largos")).toBeTruthy();
  });

  it("stays on microphone only when the back end query fails", async () => {
    shell.answers.set("system_audio_backend", () => {
      throw "sin respuesta";
    });
    await renderSettings();
    expect(within(card("Captura de Audio y Permisos")).getByText("Solo micrófono")).toBeTruthy();
  });

  it("offers the macOS privacy settings only for CoreAudio", async () => {
    shell.answers.set("system_audio_backend", () => "coreaudio");
    shell.answers.set("open_privacy_settings", () => {
      throw "solo en macOS";
    });
    await renderSettings();
    await userEvent.click(screen.getByRole("button", { name: "Ver permisos en Ajustes de macOS" }));
    expect(shell.calls.map((c) => c.command)).toContain("open_privacy_settings");
  });

  it("stores the trim-silence choice", async () => {
    await renderSettings();
    const box = screen.getByRole("checkbox", { name: /Recortar los silencios largos/ }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    await userEvent.click(box);
    expect(box.checked).toBe(false);
    expect(localStorage.getItem("trelvik:trim-silence")).toBe("false");
    await userEvent.click(box);
    expect(localStorage.getItem("trelvik:trim-silence")).toBe("true");
  });

  it("starts the trim-silence box from the stored choice", async () => {
    localStorage.setItem("trelvik:trim-silence", "false");
    await renderSettings();
    expect((screen.getByRole("checkbox", { name: /Recortar/ }) as HTMLInputElement).checked).toBe(false);
  });

  it("switches and stores the theme through the radio group", async () => {
    await renderSettings();
    const group = within(screen.getByRole("radiogroup", { name: "Selector de tema" }));
    expect(group.getByRole("radio", { name: "Sistema" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Siguiendo sistema (Claro)")).toBeTruthy();

    await userEvent.click(group.getByRole("radio", { name: "Oscuro" }));
    expect(group.getByRole("radio", { name: "Oscuro" }).getAttribute("aria-checked")).toBe("true");
    expect(group.getByRole("radio", { name: "Sistema" }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText("Tema Oscuro")).toBeTruthy();
    expect(localStorage.getItem("trelvik-theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    await userEvent.click(group.getByRole("radio", { name: "Claro" }));
    expect(screen.getByText("Tema Claro")).toBeTruthy();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("opens the web dashboard of the configured origin", async () => {
    await renderSettings();
    const host = new URL(webConfig.apiBaseUrl).host;
    await userEvent.click(screen.getByRole("button", { name: `Ir a mi panel web (${host})` }));
    expect(shell.opened).toEqual([`${webConfig.apiBaseUrl}/dashboard`]);
  });
});
