// The sign-in screens' look: the theme toggle, the media column, and screenshots of every screen
// in both themes (build/browser-tests/shots) to look at.
import assert from "node:assert/strict";
import { alertWith, loginHeading } from "./authSteps.mjs";
import { test } from "./harness.mjs";

const unique = (name) => `${name}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@trelvik.local`;
const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));

test("the theme toggle names the theme it switches to, and the choice survives a reload", async ({ page, open }) => {
  await open();
  const toDark = page.getByRole("button", { name: "Cambiar a modo oscuro" });
  await toDark.click();
  await page.getByRole("button", { name: "Cambiar a modo claro" }).waitFor();
  assert.equal(await isDark(page), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("trelvik-theme")), "dark");
  await page.reload();
  await page.getByRole("button", { name: "Cambiar a modo claro" }).waitFor();
  assert.equal(await isDark(page), true);
  await page.getByRole("button", { name: "Cambiar a modo claro" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("trelvik-theme")), "light");
});

test("with the system's dark scheme the page starts dark and follows the scheme live", async ({ page, open }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  assert.equal(await isDark(page), true);
  await page.emulateMedia({ colorScheme: "light" });
  await page.getByRole("button", { name: "Cambiar a modo oscuro" }).waitFor();
  assert.equal(await isDark(page), false);
}, { colorScheme: "dark" });

const media = (page) => page.getByTestId("auth-media");
const videos = (page) => page.locator("video");

test("the media column and its video from 768 px, not at 767 px", async ({ page, open }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  assert.equal(await media(page).isVisible(), false);
  assert.equal(await videos(page).count(), 0);
  await page.setViewportSize({ width: 768, height: 700 });
  await videos(page).waitFor({ state: "attached" });
  assert.equal(await media(page).isVisible(), true);
  assert.equal(await page.locator('video source[type="video/mp4"]').getAttribute("src"), "/auth/media/v2/login.mp4");
  assert.equal(await videos(page).evaluate((video) => video.muted && video.loop && video.autoplay), true);
  await page.setViewportSize({ width: 767, height: 700 });
  await videos(page).waitFor({ state: "detached" });
}, { viewport: { width: 767, height: 700 } });

test("with reduced motion only the poster shows", async ({ page, open, shot }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  assert.equal(await media(page).isVisible(), true);
  assert.equal(await page.locator('img[src="/auth/media/v2/login-poster.jpg"]').isVisible(), true);
  assert.equal(await videos(page).count(), 0);
  // The form column stays at most 23rem wide however wide the window.
  const formColumn = await media(page).evaluate(
    (el) => el.parentElement.querySelector(".auth-layout-form").getBoundingClientRect().width,
  );
  assert.ok(formColumn <= 23 * 16, `the form column is ${formColumn} px wide`);
  await page.emulateMedia({ reducedMotion: "no-preference" });
  await videos(page).waitFor({ state: "attached" });
  await shot("wide");
}, { reducedMotion: "reduce", viewport: { width: 1280, height: 800 } });

// Every screen in both themes, for looking at the screenshots.
test("every sign-in screen, in both themes", async ({ page, open, shot }) => {
  // The colours ease over to the other theme: shoot once the transitions have ended.
  const settled = () =>
    page.evaluate(() =>
      Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))),
    );
  const shots = async (label) => {
    await shot(label);
    await page.getByRole("button", { name: "Cambiar a modo oscuro" }).click();
    await settled();
    await shot(label);
    await page.getByRole("button", { name: "Cambiar a modo claro" }).click();
    await settled();
  };
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  const password = page.getByLabel("Contraseña", { exact: true });
  await page.getByRole("button", { name: "Mostrar contraseña" }).click();
  await password.fill("Visible");
  // Chromium's input emulation carries no Caps Lock state: a key event that says it is on.
  await password.dispatchEvent("keydown", { key: "A", modifierCapsLock: true });
  await page.getByRole("status").filter({ hasText: "El bloqueo de mayúsculas está activado." }).waitFor();
  assert.equal(await password.getAttribute("aria-describedby"), "login-password-caps-lock");
  await shot("login caps lock");
  await password.dispatchEvent("keyup", { key: "A", modifierCapsLock: false });
  assert.equal(await page.getByRole("status").count(), 0);
  await shots("login");

  await page.getByRole("button", { name: "Continuar con Google" }).click();
  await page.getByRole("button", { name: "Termina en Google..." }).waitFor();
  await shots("provider waiting");
  await page.getByRole("button", { name: "Cancelar", exact: true }).click();

  await page.getByRole("button", { name: "Regístrate" }).click();
  await page.getByLabel("Nombre").fill("Ana");
  await page.getByLabel("Correo").fill("demo@trelvik.local");
  await page.getByLabel("Contraseña", { exact: true }).fill("secreto");
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  await alertWith(page, "Ya existe una cuenta").waitFor();
  await shots("register error");
  const email = unique("mira");
  await page.getByLabel("Correo").fill(email);
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  await page.getByRole("heading", { name: "Revisa tu correo" }).waitFor();
  await shots("register sent");

  await page.getByRole("button", { name: "Volver al inicio de sesión" }).click();
  await page.getByRole("button", { name: "¿Olvidaste tu contraseña?" }).click();
  await page.getByRole("heading", { name: "Recuperar contraseña" }).waitFor();
  await shots("recovery");
  await page.getByLabel("Correo").fill(email);
  await page.getByRole("button", { name: "Enviar enlace" }).click();
  await page.getByRole("heading", { name: "Revisa tu correo" }).waitFor();
  await shots("recovery sent");
});
