import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The page's WebConfig comes from the same build profile as the native configuration
// (config/profiles/<profile>.json), so the policy, the HTTP scope and the page agree.
const profileName = process.env.TRELVIK_PROFILE ?? "production";
const profile = JSON.parse(
  readFileSync(fileURLToPath(new URL(`../config/profiles/${profileName}.json`, import.meta.url)), "utf8"),
);

export default defineConfig({
  plugins: [tailwindcss()],
  define: {
    __TRELVIK_WEB_CONFIG__: JSON.stringify({
      apiBaseUrl: profile.apiBaseUrl,
      supabaseUrl: profile.supabaseUrl,
      supabaseAnonKey: profile.supabaseAnonKey,
    }),
  },
  build: { outDir: "dist", emptyOutDir: true },
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"] },
});
