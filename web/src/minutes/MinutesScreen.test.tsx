import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Minute } from "../generation/minutesApi";
import { MinutesScreen } from "./MinutesScreen";

const at = "2026-06-01T10:00:00Z";
const actas: Minute[] = [
  { id: "m1", title: "Comité de producto", modelUsed: "GPT-4o", source: "web_audio", createdAt: at },
  { id: "m2", title: "", source: "extension", createdAt: at },
  { id: "m3", title: "Proveedores", source: "whatsapp", createdAt: at },
  { id: "m4", title: "Notas", source: "web_text", createdAt: at },
];

function renderScreen(props: Partial<Parameters<typeof MinutesScreen>[0]> = {}) {
  const handlers = { onRefresh: vi.fn(), onOpenActa: vi.fn() };
  render(<MinutesScreen actas={actas} loading={false} error={null} {...handlers} {...props} />);
  return handlers;
}

const rowTitles = () =>
  screen.queryAllByRole("button").filter((b) => b.tagName === "DIV").map((row) => row.querySelector("h3")!.textContent);
const tab = (name: RegExp) => screen.getByRole("button", { name });

afterEach(cleanup);

// Rendering is slow on a loaded machine (the first render loads the icons and the DOM).
describe("minutes screen", { timeout: 20_000 }, () => {
  it("lists every minute with its badge, the default title and the counts", () => {
    renderScreen();
    expect(rowTitles()).toEqual(["Comité de producto", "Acta de Reunión", "Proveedores", "Notas"]);
    expect(tab(/^Todas/).textContent).toBe("Todas4");
    expect(tab(/^Grabaciones/).textContent).toBe("Grabaciones1");
    expect(tab(/^Extensión/).textContent).toBe("Extensión1");
    expect(tab(/^WhatsApp/).textContent).toBe("WhatsApp1");
    const notes = screen.getByText("Notas").closest("[role=button]") as HTMLElement;
    expect(within(notes).getByText("Texto")).toBeTruthy();
    expect(within(screen.getByText("Comité de producto").closest("[role=button]") as HTMLElement).getByText("GPT-4o")).toBeTruthy();
  });

  it("filters by tab and search; counts stay; «Limpiar filtros» restores the list", async () => {
    renderScreen();
    await userEvent.click(tab(/^WhatsApp/));
    expect(rowTitles()).toEqual(["Proveedores"]);
    await userEvent.type(screen.getByPlaceholderText("Buscar por título o modelo de IA..."), "comité");
    expect(rowTitles()).toEqual([]);
    expect(tab(/^Todas/).textContent).toBe("Todas4");
    expect(screen.getByText("No se encontraron actas")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Limpiar filtros" }));
    expect(rowTitles()).toHaveLength(4);
    expect(tab(/^Todas/).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByPlaceholderText("Buscar por título o modelo de IA...") as HTMLInputElement).value).toBe("");
  });

  it("clears the search with its clear button", async () => {
    renderScreen();
    const search = screen.getByPlaceholderText("Buscar por título o modelo de IA...");
    expect(screen.queryByRole("button", { name: "Borrar la búsqueda" })).toBeNull();
    await userEvent.type(search, "gpt");
    expect(rowTitles()).toEqual(["Comité de producto"]);
    await userEvent.click(screen.getByRole("button", { name: "Borrar la búsqueda" }));
    expect(rowTitles()).toHaveLength(4);
  });

  it.each([["click"], ["{Enter}"], [" "]])("opens a minute by %s", async (how) => {
    const { onOpenActa } = renderScreen();
    const row = screen.getByText("Proveedores").closest("[role=button]") as HTMLElement;
    if (how === "click") await userEvent.click(row);
    else {
      row.focus();
      await userEvent.keyboard(how);
    }
    expect(onOpenActa).toHaveBeenCalledExactlyOnceWith("m3");
  });

  it("shows the empty state only once loaded without error", () => {
    const { rerender } = render(<MinutesScreen actas={[]} loading onRefresh={() => {}} onOpenActa={() => {}} error={null} />);
    expect(screen.queryByText("Aún no tienes actas registradas")).toBeNull();
    expect((screen.getByRole("button", { name: "Actualizar" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<MinutesScreen actas={[]} loading={false} onRefresh={() => {}} onOpenActa={() => {}} error={null} />);
    expect(screen.getByText("Aún no tienes actas registradas")).toBeTruthy();
    expect(
      screen.getByText(
        'Inicia tu primera grabación desde la pestaña "Grabar reunión" y el asistente generará tu resumen automáticamente.',
      ),
    ).toBeTruthy();
    rerender(<MinutesScreen actas={[]} loading={false} onRefresh={() => {}} onOpenActa={() => {}} error="Sin conexión" />);
    expect(screen.queryByText("Aún no tienes actas registradas")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Sin conexión");
  });

  it("keeps the rows under an error and while reloading", async () => {
    const { onRefresh } = renderScreen({ error: "La solicitud falló con estado 500", loading: true });
    expect(screen.getByRole("alert").textContent).toBe("La solicitud falló con estado 500");
    expect(rowTitles()).toHaveLength(4);
    const refresh = screen.getByRole("button", { name: "Actualizar" }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    await userEvent.click(refresh);
    expect(onRefresh).not.toHaveBeenCalled();
  });
});
