// The colour theme: the user's choice ("light", "dark" or "system", kept in local storage under
// "trelvik-theme") and the theme it resolves to, shown as the `dark` class on the root element.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { emit, inShell } from "./shell";

export type ThemeChoice = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export interface ThemeContextValue {
  theme: ThemeChoice;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: ThemeChoice) => void;
  toggleTheme: () => void;
  isDark: boolean;
}

export const themeStorageKey = "trelvik-theme";
const darkSchemeQuery = "(prefers-color-scheme: dark)";
const nativeThemeEvent = "trelvik://theme";

const ThemeContext = createContext<ThemeContextValue | null>(null);

function readStoredTheme(): ThemeChoice | null {
  try {
    const stored = window.localStorage.getItem(themeStorageKey);
    return stored === "light" || stored === "dark" || stored === "system" ? stored : null;
  } catch {
    return null;
  }
}

function storeTheme(theme: ThemeChoice) {
  try {
    window.localStorage.setItem(themeStorageKey, theme);
  } catch {
    // The choice then lasts for this page's life only.
  }
}

function darkScheme(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(darkSchemeQuery) : null;
}

export function ThemeProvider({
  children,
  defaultTheme = "system",
}: {
  children: ReactNode;
  defaultTheme?: ThemeChoice;
}) {
  const [theme, setThemeState] = useState<ThemeChoice>(() => readStoredTheme() ?? defaultTheme);
  const [systemDark, setSystemDark] = useState(() => darkScheme()?.matches ?? false);

  useEffect(() => {
    if (theme !== "system") return;
    const query = darkScheme();
    if (!query) return;
    const follow = () => setSystemDark(query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [theme]);

  const resolvedTheme: ResolvedTheme = theme === "system" ? (systemDark ? "dark" : "light") : theme;

  // Before the browser paints, so a stored dark choice never flashes light.
  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", resolvedTheme === "dark");
  }, [resolvedTheme]);

  // The native side draws a select's list and menus itself: they follow the choice. It is told
  // the choice rather than the resolved theme, since its own preference is what "system" reads.
  useEffect(() => {
    if (inShell) void emit(nativeThemeEvent, theme).catch(() => {});
  }, [theme]);

  const setTheme = useCallback((value: ThemeChoice) => {
    setThemeState(value);
    storeTheme(value);
  }, []);
  const toggleTheme = useCallback(
    () => setTheme(resolvedTheme === "light" ? "dark" : "light"),
    [resolvedTheme, setTheme],
  );

  const value = useMemo<ThemeContextValue>(
    () => ({ theme, resolvedTheme, setTheme, toggleTheme, isDark: resolvedTheme === "dark" }),
    [theme, resolvedTheme, setTheme, toggleTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}
