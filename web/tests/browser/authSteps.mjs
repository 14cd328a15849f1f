// Steps several browser tests share.
export const demo = { email: "demo@trelvik.local", password: "trelvik-demo" };
export const loginHeading = /Tú hablas/;

export async function signIn(page, { email, password }) {
  await page.getByLabel("Correo").fill(email);
  await page.getByLabel("Contraseña", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Entrar" }).click();
}

export const alertWith = (page, text) => page.getByRole("alert").filter({ hasText: text });
