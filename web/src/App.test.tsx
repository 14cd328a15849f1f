import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthContextValue } from "./auth/AuthProvider";

const auth = vi.hoisted(() => ({ value: null as unknown as AuthContextValue }));
vi.mock("./auth/AuthProvider", () => ({ useAuth: () => auth.value }));
vi.mock("./auth/AuthScreens", () => ({ AuthScreens: () => <p>pantallas de acceso</p> }));

const { App } = await import("./App");

function authValue(overrides: Partial<AuthContextValue>): AuthContextValue {
  return { session: null, ready: true, plan: null, signOut: vi.fn(async () => {}), ...overrides };
}

describe("App", () => {
  beforeEach(() => {
    auth.value = authValue({});
  });

  it("shows the splash until the stored session has been looked at", () => {
    auth.value = authValue({ ready: false });
    render(<App />);
    expect(screen.getByText("Iniciando Trelvik...")).toBeTruthy();
  });

  it("shows the signed-in e-mail and signs out on «Cerrar sesión»", async () => {
    const signOut = vi.fn(async () => {});
    auth.value = authValue({
      session: { user: { id: "u1", email: "demo@trelvik.local" } } as AuthContextValue["session"],
      signOut,
    });
    render(<App />);
    expect(screen.getByText("demo@trelvik.local")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cerrar sesión" }));
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});
