import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthContextValue } from "../auth/AuthProvider";
import type { Minute } from "../generation/minutesApi";

const shell = vi.hoisted(() => ({ opened: [] as string[], commands: [] as string[] }));
vi.mock("../lib/shell", () => ({
  inShell: true,
  invoke: async (command: string) => {
    shell.commands.push(command);
    if (command === "plugin:updater|check") return null;
    if (command === "plugin:app|version") return "0.1.5";
    if (command === "system_audio_backend") return "pulse";
    throw `Command ${command} not found`;
  },
  listen: async () => () => {},
  emit: async () => {},
  openUrl: async (url: string) => {
    shell.opened.push(url);
  },
  shellFetch: fetch,
}));
const auth = vi.hoisted(() => ({ value: null as unknown as AuthContextValue }));
vi.mock("../auth/AuthProvider", () => ({ useAuth: () => auth.value }));
vi.mock("../auth/AuthScreens", () => ({ AuthScreens: () => <p>pantallas de acceso</p> }));
// The recording screen has its own tests; here it only shows that it is mounted, and saves.
const recording = vi.hoisted(() => ({ mounts: 0 }));
vi.mock("../recording/RecordScreen", async () => {
  const { useEffect } = await import("react");
  return {
    RecordScreen: ({ onSaved, onOpenActa }: { onSaved: () => void; onOpenActa: (id: string) => void }) => {
      useEffect(() => {
        recording.mounts += 1;
      }, []);
      return (
        <div>
          <button onClick={onSaved}>guardada</button>
          <button onClick={() => onOpenActa("acta-7")}>abrir acta</button>
        </div>
      );
    },
  };
});
const minutes = vi.hoisted(() => ({ list: [] as Minute[], requests: 0 }));
vi.mock("../generation/minutesApi", () => ({
  minutesApi: {
    list: async () => {
      minutes.requests += 1;
      return minutes.list;
    },
    create: async () => ({}),
  },
}));

const { AppShell } = await import("./AppShell");
const { ThemeProvider } = await import("../lib/theme");
const { webConfig } = await import("../lib/webConfig");

function signedIn(email: string | undefined, plan: string | null = null): AuthContextValue {
  return { session: { user: { id: "u1", email } } as AuthContextValue["session"], ready: true, plan, sessionEnded: false, signOut: vi.fn(async () => {}) };
}
const signedOut: AuthContextValue = { session: null, ready: true, plan: null, sessionEnded: false, signOut: async () => {} };

function manyMinutes(n: number): Minute[] {
  return Array.from({ length: n }, (_, i) => ({ id: `m${i}`, title: `Acta ${i}`, createdAt: "2026-06-01T10:00:00Z" }));
}

async function renderShell() {
  const view = render(
    <ThemeProvider>
      <AppShell />
    </ThemeProvider>,
  );
  await act(async () => {});
  return {
    ...view,
    again: async () => {
      view.rerender(
        <ThemeProvider>
          <AppShell />
        </ThemeProvider>,
      );
      await act(async () => {});
    },
  };
}

const nav = (label: string) => screen.getByRole("button", { name: new RegExp(`^${label}`) });
const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

beforeEach(() => {
  shell.opened.length = 0;
  shell.commands.length = 0;
  minutes.list = [];
  minutes.requests = 0;
  recording.mounts = 0;
  auth.value = signedIn("demo@trelvik.local");
});

afterEach(cleanup);

// Rendering is slow on a loaded machine (the first render loads the icons and the DOM).
describe("application shell", { timeout: 20_000 }, () => {
  it("shows the splash until the session is known, then the sign-in screens", async () => {
    auth.value = { ...signedOut, ready: false };
    const view = await renderShell();
    expect(screen.getByText("Iniciando Trelvik...")).toBeTruthy();
    auth.value = signedOut;
    await view.again();
    expect(screen.getByText("pantallas de acceso")).toBeTruthy();
    expect(screen.queryByRole("navigation")).toBeNull();
  });

  it("checks for updates and loads no minutes before anyone signs in", async () => {
    auth.value = signedOut;
    await renderShell();
    expect(shell.commands).toContain("plugin:updater|check");
    expect(minutes.requests).toBe(0);
  });

  it("opens on the recording tab with its header and switches tabs", async () => {
    await renderShell();
    expect(heading()).toBe("Grabación en vivo");
    expect(screen.getByText("Captura audio de reuniones y genera actas con IA")).toBeTruthy();
    expect(screen.getByText("IA Activa")).toBeTruthy();
    expect(nav("Grabar reunión").getAttribute("aria-current")).toBe("page");

    await userEvent.click(nav("Mis actas"));
    expect(heading()).toBe("Historial de actas");
    expect(screen.getByText("Todas tus reuniones estructuradas y archivadas")).toBeTruthy();
    expect(screen.getByPlaceholderText("Buscar por título o modelo de IA...")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "guardada" })).toBeNull();

    await userEvent.click(nav("Ajustes"));
    expect(heading()).toBe("Ajustes");
    expect(screen.getByText("Preferencias de audio, tema y cuenta")).toBeTruthy();
    expect(screen.getByRole("radiogroup", { name: "Selector de tema" })).toBeTruthy();
  });

  it("mounts a fresh recording screen each time its tab comes back", async () => {
    await renderShell();
    await userEvent.click(nav("Ajustes"));
    await userEvent.click(nav("Grabar reunión"));
    expect(recording.mounts).toBe(2);
  });

  it.each([
    [0, null],
    [3, "3"],
    [50, "50"],
  ])("shows %i minutes as the badge %s", async (count, badge) => {
    minutes.list = manyMinutes(count);
    await renderShell();
    expect(nav("Mis actas").textContent).toBe(badge === null ? "Mis actas" : `Mis actas${badge}`);
  });

  it("reloads the list when the recording screen saves a minute", async () => {
    await renderShell();
    expect(nav("Mis actas").textContent).toBe("Mis actas");
    minutes.list = manyMinutes(1);
    await userEvent.click(screen.getByRole("button", { name: "guardada" }));
    expect(nav("Mis actas").textContent).toBe("Mis actas1");
  });

  it("opens a minute's web page in the system browser", async () => {
    await renderShell();
    await userEvent.click(screen.getByRole("button", { name: "abrir acta" }));
    expect(shell.opened).toEqual([`${webConfig.apiBaseUrl}/actas/acta-7`]);
  });

  it.each([
    ["pro", "PRO"],
    ["enterprise", "ENTERPRISE"],
    ["lite", "LITE"],
    ["free", "GRATIS"],
    ["gold", "GRATIS"],
    [null, "GRATIS"],
  ])("shows plan %s in the user card as %s", async (plan, label) => {
    auth.value = signedIn("demo@trelvik.local", plan);
    await renderShell();
    const userCard = screen.getByRole("button", { name: "Cerrar sesión" }).parentElement as HTMLElement;
    expect(within(userCard).getByText(label)).toBeTruthy();
    expect(within(userCard).getByText("D")).toBeTruthy();
  });

  it("shows U for a user without e-mail and signs out from the card", async () => {
    auth.value = signedIn(undefined);
    await renderShell();
    const signOut = screen.getByRole("button", { name: "Cerrar sesión" });
    expect(within(signOut.parentElement as HTMLElement).getByText("U")).toBeTruthy();
    await userEvent.click(signOut);
    expect(auth.value.signOut).toHaveBeenCalledTimes(1);
  });

  it("opens on the recording tab again after signing out and in", async () => {
    const view = await renderShell();
    await userEvent.click(nav("Ajustes"));
    auth.value = signedOut;
    await view.again();
    auth.value = signedIn("otra@trelvik.local");
    await view.again();
    expect(heading()).toBe("Grabación en vivo");
  });

  it("marks the header and the sidebar strip as drag regions", async () => {
    const { container } = await renderShell();
    const regions = container.querySelectorAll("[data-trelvik-drag-region]");
    expect([...regions].map((r) => r.tagName)).toEqual(["DIV", "HEADER"]);
  });
});
