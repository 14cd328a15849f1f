import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppShell } from "./app/AppShell";
import { AuthProvider } from "./auth/AuthProvider";
import { ThemeProvider } from "./lib/theme";
import "./index.css";

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");
createRoot(root).render(
  <StrictMode>
    <ThemeProvider defaultTheme="system">
      <AuthProvider>
        <AppShell />
      </AuthProvider>
    </ThemeProvider>
  </StrictMode>,
);
