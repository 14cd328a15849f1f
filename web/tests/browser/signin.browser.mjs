// Password sign-in through the real client library against the local backend.
import assert from "node:assert/strict";
import { alertWith as alert, demo, loginHeading, signIn } from "./authSteps.mjs";
import { test, waitFor } from "./harness.mjs";

test("password sign-in: a wrong password, the demo account with its plan over the shell's fetch, a reload, sign-out", async ({ page, open, shot, backend, shell }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  await signIn(page, { email: "  demo@trelvik.local ", password: "wrong-password" });
  await alert(page, "Correo o contraseña incorrectos.").waitFor();
  await shot("wrong password");
  // Typing in a field removes the error line; the fields keep their texts.
  await page.getByLabel("Contraseña", { exact: true }).fill(demo.password);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.equal(await page.getByLabel("Correo").inputValue(), demo.email);

  await backend.resetRequests();
  await page.getByRole("button", { name: "Entrar" }).click();
  await page.getByText(demo.email).waitFor();
  const sent = (await backend.requests()).find((r) => r.path === "/auth/v1/token?grant_type=password");
  assert.equal(sent.body.email, demo.email);
  assert.equal(sent.body.password, demo.password);

  // /api/me goes out through the shell's HTTP plug-in with the session's bearer token.
  const me = await waitFor(async () => (await backend.requests()).find((r) => r.path === "/api/me"), { what: "GET /api/me" });
  assert.match(me.headers.authorization, /^Bearer ey/);
  assert.ok(shell.calls("plugin:http|fetch").some((c) => c.args.clientConfig.url === `${backend.webUrl}/api/me`));

  await page.reload();
  await page.getByText(demo.email).waitFor();
  await page.getByRole("button", { name: "Cerrar sesión" }).click();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  assert.ok((await backend.requests()).some((r) => r.path === "/auth/v1/logout?scope=global"));
  await page.reload();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
});

test("a second press of «Entrar» while the first request runs sends nothing more", async ({ page, open, backend }) => {
  await backend.scenario({ clear: true, faults: [{ method: "POST", path: "/auth/v1/token", hang: true }] });
  await backend.resetRequests();
  try {
    await open();
    await signIn(page, demo);
    const busy = page.getByRole("button", { name: "Entrando…" });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await page.getByLabel("Contraseña", { exact: true }).press("Enter");
    await new Promise((r) => setTimeout(r, 300));
    const tokens = (await backend.requests()).filter((r) => r.path.startsWith("/auth/v1/token"));
    assert.equal(tokens.length, 1);
  } finally {
    await backend.scenario({ clear: true });
  }
});

test("a backend that is down, or answers an HTML error page, ends in the page's sentences", async ({ page, context, open, backend, shot }) => {
  await open();
  await backend.scenario({ clear: true, faults: [{ path: "/auth/v1/token", status: 502, body: "<html><h1>Bad Gateway</h1></html>", contentType: "text/html" }] });
  await signIn(page, demo);
  await alert(page, "El servicio de Trelvik no responde. Intenta de nuevo en unos minutos.").waitFor();

  await context.route(`${backend.authUrl}/**`, (route) => route.abort("connectionrefused"));
  await page.getByRole("button", { name: "Entrar" }).click();
  await alert(page, "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo.").waitFor();
  await shot("backend down");
  await context.unroute(`${backend.authUrl}/**`);

  // /api/me failing leaves the user signed in (the plan is simply unknown).
  await backend.scenario({ clear: true, faults: [{ path: "/api/me", status: 500, body: "<html>oops</html>", contentType: "text/html" }] });
  await page.getByRole("button", { name: "Entrar" }).click();
  await page.getByText(demo.email).waitFor();
  await backend.scenario({ clear: true });
});

// «Cerrar sesión» signs out here whatever the logout request meets; the stored session and its
// code verifier are gone, so a reload stays on the sign-in screen.
for (const [failure, arrange] of [
  ["its connection closes", ({ page, backend }) => page.route(`${backend.authUrl}/auth/v1/logout**`, (route) => route.abort("connectionclosed"))],
  ["it is answered 502", ({ backend }) => backend.scenario({ clear: true, faults: [{ method: "POST", path: "/auth/v1/logout", status: 502, body: "<html>Bad Gateway</html>", contentType: "text/html" }] })],
  ["it is never answered", ({ backend }) => backend.scenario({ clear: true, faults: [{ method: "POST", path: "/auth/v1/logout", hang: true }] })],
]) {
  test(`«Cerrar sesión» signs out when the logout request fails: ${failure}`, async ({ page, open, backend }) => {
    const logouts = [];
    page.on("request", (request) => {
      if (request.url().includes("/auth/v1/logout")) logouts.push(request.url());
    });
    const storedSession = () =>
      page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("sb-") && key.includes("-auth-token")));
    try {
      await open();
      await signIn(page, demo);
      await page.getByText(demo.email).waitFor();
      assert.equal((await storedSession()).length, 1);
      await arrange({ page, backend });

      await page.getByRole("button", { name: "Cerrar sesión" }).click();
      await page.getByRole("heading", { name: loginHeading }).waitFor();
      assert.deepEqual(await storedSession(), []);
      assert.deepEqual(logouts, [`${backend.authUrl}/auth/v1/logout?scope=global`]);
      await page.reload();
      await page.getByRole("heading", { name: loginHeading }).waitFor();
      assert.deepEqual(await storedSession(), []);
    } finally {
      await backend.scenario({ clear: true });
    }
  });
}
