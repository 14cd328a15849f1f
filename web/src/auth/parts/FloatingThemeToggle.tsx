import { useEffect, useState } from "react";
import type { CSSProperties } from "react";
import { MoonIcon } from "@phosphor-icons/react/dist/csr/Moon";
import { SunIcon } from "@phosphor-icons/react/dist/csr/Sun";
import { useTheme } from "../../lib/theme";

const common: CSSProperties = {
  backdropFilter: "blur(12px)",
  WebkitBackdropFilter: "blur(12px)",
  transition: "opacity 0.2s ease, scale 0.15s ease",
};
const darkLook: CSSProperties = {
  ...common,
  border: "1px solid rgba(255,255,255,0.12)",
  background: "rgba(30, 27, 75, 0.85)",
  boxShadow: "0 4px 24px rgba(0,0,0,0.4)",
  color: "#e9d5ff",
};
const lightLook: CSSProperties = {
  ...common,
  border: "1px solid rgba(0,0,0,0.10)",
  background: "rgba(255, 255, 255, 0.85)",
  boxShadow: "0 4px 24px rgba(0,0,0,0.12)",
  color: "#4c1d95",
};

/** Switches light/dark; its caption names the theme it switches to. Drawn after mounting. */
export function FloatingThemeToggle() {
  const { isDark, toggleTheme } = useTheme();
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  if (!mounted) return null;

  const label = isDark ? "Cambiar a modo claro" : "Cambiar a modo oscuro";
  const Icon = isDark ? SunIcon : MoonIcon;
  return (
    <button
      type="button"
      onClick={toggleTheme}
      aria-label={label}
      title={label}
      style={isDark ? darkLook : lightLook}
      className="fixed right-6 bottom-6 z-[999] flex size-11 items-center justify-center rounded-full hover:scale-[1.08]"
    >
      <Icon size={18} aria-hidden />
    </button>
  );
}
