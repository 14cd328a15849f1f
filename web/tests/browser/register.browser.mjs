// Registration and password recovery: the mails land in the local backend's outbox.
import assert from "node:assert/strict";
import { redirectTarget, test, waitFor } from "./harness.mjs";
import { alertWith, loginHeading, signIn } from "./authSteps.mjs";

const unique = (name) => `${name}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@trelvik.local`;

async function mailTo(backend, address, kind) {
  return waitFor(async () => (await backend.outbox()).find((m) => m.to === address && m.kind === kind), { what: `a ${kind} mail to ${address}` });
}

test("registration: a 5-character password is stopped, then the mail's link confirms the account and it signs in", async ({ page, open, backend, shot }) => {
  const email = unique("nueva");
  await open();
  await page.getByRole("button", { name: "Regístrate" }).click();
  await page.getByRole("heading", { name: /Habla una vez/ }).waitFor();
  await page.getByLabel("Nombre").fill("   ");
  await page.getByLabel("Correo").fill(`  ${email}  `);
  await page.getByLabel("Contraseña", { exact: true }).fill("12345");
  await backend.resetRequests();
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  // The web view's own validation refuses it; nothing reaches the backend.
  assert.equal(await page.getByLabel("Contraseña", { exact: true }).evaluate((input) => input.validity.tooShort), true);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal((await backend.requests()).filter((r) => r.path.startsWith("/auth/v1/signup")).length, 0);

  await page.getByLabel("Contraseña", { exact: true }).fill("secreto-1");
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  await page.getByRole("heading", { name: "Revisa tu correo" }).waitFor();
  const panel = await page.getByText("Te enviamos un enlace de confirmación a").textContent();
  assert.equal(panel, `Te enviamos un enlace de confirmación a ${email}. Haz clic en él para activar tu cuenta y vuelve aquí a iniciar sesión.`);
  await shot("sent");

  const signup = (await backend.requests()).find((r) => r.path.startsWith("/auth/v1/signup"));
  assert.equal(new URL(signup.path, backend.authUrl).searchParams.get("redirect_to"), `${backend.webUrl}/auth/callback`);
  assert.equal(signup.body.email, email);
  assert.equal(signup.body.password, "secreto-1");
  assert.deepEqual(signup.body.data, { full_name: "" });
  assert.equal(signup.body.code_challenge_method, "s256");

  // Unconfirmed: signing in is refused with the confirmation sentence.
  await page.getByRole("button", { name: "Volver al inicio de sesión" }).click();
  await signIn(page, { email, password: "secreto-1" });
  await alertWith(page, "Confirma tu correo desde el enlace que te enviamos y vuelve a intentarlo.").waitFor();

  const mail = await mailTo(backend, email, "signup");
  const landing = await redirectTarget(mail.link);
  assert.ok(landing.startsWith(`${backend.webUrl}/auth/callback`), landing);
  await page.getByRole("button", { name: "Entrar" }).click();
  await page.getByText(email).waitFor();
});

test("registration of an address that exists shows the sentence for it", async ({ page, open, shot }) => {
  await open();
  await page.getByRole("button", { name: "Regístrate" }).click();
  await page.getByLabel("Nombre").fill("Demo");
  await page.getByLabel("Correo").fill("demo@trelvik.local");
  await page.getByLabel("Contraseña", { exact: true }).fill("trelvik-demo");
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  await alertWith(page, "Ya existe una cuenta con este correo. Inicia sesión o recupera tu contraseña.").waitFor();
  await shot("exists");
  await page.getByLabel("Nombre").fill("Demo 2");
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("recovery: the mail goes out with the update-password return, the panel shows the trimmed address", async ({ page, open, backend, shot }) => {
  await open();
  await page.getByRole("button", { name: "¿Olvidaste tu contraseña?" }).click();
  await page.getByRole("heading", { name: "Recuperar contraseña" }).waitFor();
  await shot("form");
  await backend.resetRequests();
  await page.getByLabel("Correo").fill(" lite@trelvik.local ");
  await page.getByRole("button", { name: "Enviar enlace" }).click();
  await page.getByRole("heading", { name: "Revisa tu correo" }).waitFor();
  const panel = await page.getByText("Si esa cuenta existe").textContent();
  assert.equal(panel, "Si esa cuenta existe, te enviamos un enlace a lite@trelvik.local para restablecer tu contraseña.");
  await shot("sent");
  const recover = (await backend.requests()).find((r) => r.path.startsWith("/auth/v1/recover"));
  assert.equal(
    new URL(recover.path, backend.authUrl).searchParams.get("redirect_to"),
    `${backend.webUrl}/auth/callback?next=/auth/update-password`,
  );
  await mailTo(backend, "lite@trelvik.local", "recovery");
  await page.getByRole("button", { name: "Volver al inicio de sesión" }).click();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  assert.equal(await page.getByLabel("Correo").inputValue(), "");
});
