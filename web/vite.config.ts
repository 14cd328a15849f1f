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

// Browser tests only: TRELVIK_TEST_WEB_CONFIG (JSON with any of the three keys) points a page
// built for them at a local backend on other ports. The program's builds never set it.
const testOverride = JSON.parse(process.env.TRELVIK_TEST_WEB_CONFIG ?? "{}");

// The shell's HTTP fetch lives with the native shell (its tests run it there); the page imports
// it from outside web/, which the development server must be allowed to serve.
const shellPageModules = fileURLToPath(new URL("../src/shell/plugins/page/", import.meta.url));

export default defineConfig({
  plugins: [tailwindcss()],
  define: {
    __TRELVIK_WEB_CONFIG__: JSON.stringify({
      apiBaseUrl: testOverride.apiBaseUrl ?? profile.apiBaseUrl,
      supabaseUrl: testOverride.supabaseUrl ?? profile.supabaseUrl,
      supabaseAnonKey: testOverride.supabaseAnonKey ?? profile.supabaseAnonKey,
    }),
  },
  server: {
    port: 1420,
    strictPort: true,
    fs: { allow: [fileURLToPath(new URL(".", import.meta.url)), shellPageModules] },
  },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    // Machines running several test tiers at once are slow; no test here is about speed.
    testTimeout: 15_000,
  },
});
