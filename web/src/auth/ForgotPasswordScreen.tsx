import { useState } from "react";
import type { FormEvent } from "react";
import { backendClient } from "../lib/backendClient";
import { webConfig } from "../lib/webConfig";
import { AuthCard } from "./parts/AuthCard";
import { AuthLayout } from "./parts/AuthLayout";
import { AuthPage } from "./parts/AuthPage";
import { CheckEmailPanel } from "./parts/CheckEmailPanel";
import { EmailField } from "./parts/fields";
import { FormError, LinkRow, SubmitButton } from "./parts/formPieces";
import { PageTitle } from "./parts/titles";
import { useAuthForm } from "./useAuthForm";

export function ForgotPasswordScreen({ onLogin }: { onLogin: () => void }) {
  const [email, setEmail] = useState("");
  const [sent, setSent] = useState(false);
  const form = useAuthForm("No se pudo enviar el correo. Intenta de nuevo.");

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    const done = await form.submit(() =>
      backendClient.auth.resetPasswordForEmail(email.trim(), {
        redirectTo: `${webConfig.apiBaseUrl}/auth/callback?next=/auth/update-password`,
      }),
    );
    if (done) setSent(true);
  };

  return (
    <AuthPage>
      <AuthLayout>
        {sent ? (
          <CheckEmailPanel>
            Si esa cuenta existe, te enviamos un enlace a{" "}
            <span className="font-medium text-brand-600 dark:text-brand-300">{email.trim()}</span> para restablecer
            tu contraseña.
          </CheckEmailPanel>
        ) : (
          <>
            <PageTitle title="Recuperar contraseña">
              Ingresa tu correo y te enviaremos un enlace para restablecer tu contraseña.
            </PageTitle>
            <AuthCard>
              <form onSubmit={(event) => void onSubmit(event)} className="space-y-(--auth-form-gap)">
                <EmailField
                  id="forgot-password-email"
                  value={email}
                  onChange={(event) => {
                    setEmail(event.target.value);
                    form.clearError();
                  }}
                />
                <FormError>{form.error}</FormError>
                <SubmitButton loading={form.busy} loadingLabel="Enviando…">
                  Enviar enlace
                </SubmitButton>
              </form>
            </AuthCard>
          </>
        )}
        <LinkRow label="Volver al inicio de sesión" onClick={onLogin} />
      </AuthLayout>
    </AuthPage>
  );
}
