// Provider sign-in: the provider's page opens through the shell's opener, the test follows the
// local backend's consent page as the system browser would, and delivers the return URL to the
// page the way the shell does (event "deep-link://new-url", or the launch URLs of get_current).
import assert from "node:assert/strict";
import { alertWith, demo, loginHeading } from "./authSteps.mjs";
import { consentReturn, ShellRejection, test, waitFor } from "./harness.mjs";

const exchangeSentence = "No pudimos completar el inicio de sesión. Intenta de nuevo.";

/** Presses a provider button and waits until it waits; answers the URL it opened. */
async function startProvider(page, shell, label, provider) {
  const before = shell.opened().length;
  await page.getByRole("button", { name: label }).click();
  await page.getByRole("button", { name: `Termina en ${provider}...` }).waitFor();
  return shell.opened()[before];
}

const exchanges = async (backend) =>
  (await backend.requests()).filter((r) => r.path === "/auth/v1/token?grant_type=pkce").length;

test("Google: the button waits, the consent's return signs in once, a second delivery changes nothing", async ({ page, context, open, shell, backend, shot }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  await backend.resetRequests();
  const opened = await startProvider(page, shell, "Continuar con Google", "Google");
  const authorize = new URL(opened);
  assert.equal(authorize.origin + authorize.pathname, `${backend.authUrl}/auth/v1/authorize`);
  assert.equal(authorize.searchParams.get("provider"), "google");
  assert.equal(authorize.searchParams.get("redirect_to"), "trelvik-desktop://auth/callback");
  assert.equal(authorize.searchParams.get("code_challenge_method"), "s256");
  const waitingButton = page.getByRole("button", { name: "Termina en Google..." });
  assert.equal(await waitingButton.isDisabled(), true);
  assert.equal(await waitingButton.getAttribute("aria-busy"), "true");
  await page.getByText("Volvemos a esta ventana en cuanto lo apruebes.").waitFor();
  // The other provider stays usable while one waits.
  assert.equal(await page.getByRole("button", { name: "Continuar con Apple" }).isEnabled(), true);
  await shot("waiting");

  const returned = await consentReturn(context, opened, demo.email);
  assert.match(returned, /^trelvik-desktop:\/\/auth\/callback\?code=/);
  await shell.emit("deep-link://new-url", [returned]);
  await page.getByText(demo.email).waitFor();
  assert.equal(await exchanges(backend), 1);

  await shell.emit("deep-link://new-url", [returned, returned]);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await exchanges(backend), 1);
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("a cancelled consent shows the exchange sentence under the waiting button; «Cancelar» idles without one and a later return still signs in", async ({ page, context, open, shell, backend, shot }) => {
  await open();
  const google = await startProvider(page, shell, "Continuar con Google", "Google");
  await shell.emit("deep-link://new-url", [await consentReturn(context, google, null)]);
  await alertWith(page, exchangeSentence).waitFor();
  await page.getByRole("button", { name: "Continuar con Google" }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 1);
  await shot("cancelled");

  const apple = await startProvider(page, shell, "Continuar con Apple", "Apple");
  await page.getByRole("button", { name: "Cancelar", exact: true }).click();
  await page.getByRole("button", { name: "Continuar con Apple" }).waitFor();
  // Pressing a button again clears its own error; Apple's cancel showed none.
  assert.equal(await page.getByRole("alert").count(), 1);
  await backend.resetRequests();
  await shell.emit("deep-link://new-url", [await consentReturn(context, apple, "lite@trelvik.local")]);
  await page.getByText("lite@trelvik.local").waitFor();
  assert.equal(await exchanges(backend), 1);
});

test("a tampered code shows the sentence once, under the waiting button only; an opener that fails is reported", async ({ page, context, open, shell, backend }) => {
  await open();
  const google = await startProvider(page, shell, "Continuar con Google", "Google");
  const returned = new URL(await consentReturn(context, google, demo.email));
  returned.searchParams.set("code", `${returned.searchParams.get("code")}x`);
  await backend.resetRequests();
  await shell.emit("deep-link://new-url", [returned.href]);
  await alertWith(page, exchangeSentence).waitFor();
  await shell.emit("deep-link://new-url", [returned.href]);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await exchanges(backend), 1);
  assert.equal(await page.getByRole("alert").count(), 1);
  assert.equal(await page.getByRole("button", { name: "Continuar con Apple" }).isEnabled(), true);

  shell.handle("plugin:shell|open", () => {
    throw new ShellRejection("no hay navegador");
  });
  await page.getByRole("button", { name: "Continuar con Apple" }).click();
  await alertWith(page, "No pudimos abrir Apple. Intenta de nuevo.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Continuar con Apple" }).isEnabled(), true);
});

test("a return URL among the launch URLs (get_current) signs in without a message", async ({ page, context, open, shell }) => {
  await open();
  const google = await startProvider(page, shell, "Continuar con Google", "Google");
  const returned = await consentReturn(context, google, "enterprise@trelvik.local");
  // The program started again by the browser: the page loads anew and reads its launch URLs.
  shell.handle("plugin:deep-link|get_current", () => ["trelvik-desktop://auth/callback", returned]);
  await page.reload();
  await page.getByText("enterprise@trelvik.local").waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  await waitFor(() => shell.calls("plugin:deep-link|get_current").length >= 2, { what: "get_current after the reload" });
});
