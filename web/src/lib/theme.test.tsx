import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, themeStorageKey, useTheme } from "./theme";

// A system colour scheme the test can switch.
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return (value: boolean) => {
    dark = value;
    for (const listener of listeners) listener();
  };
}

const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider>{children}</ThemeProvider>;
const rootIsDark = () => document.documentElement.classList.contains("dark");

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("ThemeProvider", () => {
  it.each([
    [null, false, "system", "light"],
    [null, true, "system", "dark"],
    ["dark", false, "dark", "dark"],
    ["light", true, "light", "light"],
    ["system", true, "system", "dark"],
    ["Dark", true, "system", "dark"],
    ["sepia", false, "system", "light"],
  ])("stored %j with a dark system %s → choice %s, resolved %s", (stored, systemDark, choice, resolved) => {
    if (stored !== null) localStorage.setItem(themeStorageKey, stored);
    fakeSystemScheme(systemDark);
    const { result } = renderHook(useTheme, { wrapper });
    expect(result.current.theme).toBe(choice);
    expect(result.current.resolvedTheme).toBe(resolved);
    expect(result.current.isDark).toBe(resolved === "dark");
    expect(rootIsDark()).toBe(resolved === "dark");
  });

  it("follows the system scheme live while the choice is system, and not after an explicit one", () => {
    const setSystemDark = fakeSystemScheme(false);
    const { result } = renderHook(useTheme, { wrapper });
    act(() => setSystemDark(true));
    expect(result.current.resolvedTheme).toBe("dark");
    expect(rootIsDark()).toBe(true);
    act(() => result.current.setTheme("light"));
    act(() => setSystemDark(false));
    act(() => setSystemDark(true));
    expect(result.current.resolvedTheme).toBe("light");
    expect(rootIsDark()).toBe(false);
  });

  it("toggles out of system into the explicit opposite and stores it", () => {
    fakeSystemScheme(true);
    const { result } = renderHook(useTheme, { wrapper });
    act(() => result.current.toggleTheme());
    expect(result.current.theme).toBe("light");
    expect(localStorage.getItem(themeStorageKey)).toBe("light");
    act(() => result.current.toggleTheme());
    expect(localStorage.getItem(themeStorageKey)).toBe("dark");
    expect(rootIsDark()).toBe(true);
  });

  it("keeps working when local storage fails", () => {
    fakeSystemScheme(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(useTheme, { wrapper });
    expect(result.current.theme).toBe("system");
    act(() => result.current.setTheme("dark"));
    expect(result.current.resolvedTheme).toBe("dark");
    vi.restoreAllMocks();
  });

  it("useTheme outside a provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Probe = () => <>{useTheme().theme}</>;
    expect(() => render(<Probe />)).toThrow("useTheme must be used within a ThemeProvider");
    vi.restoreAllMocks();
  });
});
