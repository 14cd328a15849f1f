// Plain pages of the maker's web site that the program opens in the system browser, so the
// browser lands on something real.
import { escapeHtml, htmlPage, sendHtml } from "./http/reply.ts";
import { route, type Route } from "./http/router.ts";

function page(title: string, text: string): string {
  return htmlPage(title, `<h1>${escapeHtml(title)}</h1><p>${escapeHtml(text)}</p><p><small>Servicio local de desarrollo de Trelvik.</small></p>`);
}

export const pageRoutes: Route[] = [
  route("GET", /^\/actas\/([^/]+)$/, (ctx) =>
    sendHtml(ctx.res, 200, page("Acta", "Aquí la aplicación web muestra el acta para editarla, exportarla y compartirla."))),
  route("GET", /^\/auth\/callback$/, (ctx) =>
    ctx.url.searchParams.get("next") === "/auth/update-password"
      ? sendHtml(ctx.res, 200, page("Restablecer la contraseña", "Enlace aceptado. En la aplicación web eliges aquí tu nueva contraseña."))
      : sendHtml(ctx.res, 200, page("Correo confirmado", "Tu cuenta está lista. Vuelve a Trelvik Desktop e inicia sesión con tu correo y contraseña."))),
  route("GET", /^\/auth\/update-password$/, (ctx) =>
    sendHtml(ctx.res, 200, page("Restablecer la contraseña", "En la aplicación web eliges aquí tu nueva contraseña."))),
  route("GET", /^\/terminos$/, (ctx) => sendHtml(ctx.res, 200, page("Términos y condiciones", "Términos del servicio de Trelvik."))),
  route("GET", /^\/privacidad$/, (ctx) => sendHtml(ctx.res, 200, page("Política de privacidad", "Cómo Trelvik trata tus datos."))),
  route("GET", /^\/dashboard$/, (ctx) => sendHtml(ctx.res, 200, page("Mi panel", "Tus actas, con edición, exportación a PDF/Word y opciones para compartir."))),
  route("GET", /^\/$/, (ctx) => sendHtml(ctx.res, 200, page("Trelvik", "Servicio local de desarrollo: la web de Trelvik y su API."))),
];
