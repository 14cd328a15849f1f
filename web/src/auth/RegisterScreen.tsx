import { useState } from "react";
import type { FormEvent } from "react";
import { backendClient } from "../lib/backendClient";
import { webConfig } from "../lib/webConfig";
import { AuthCard } from "./parts/AuthCard";
import { AuthLayout } from "./parts/AuthLayout";
import { AuthPage } from "./parts/AuthPage";
import { CheckEmailPanel } from "./parts/CheckEmailPanel";
import { EmailField, PasswordField, TextField } from "./parts/fields";
import { FormError, LinkRow, OrDivider, SubmitButton, TermsLine } from "./parts/formPieces";
import { AppleButton, GoogleButton } from "./parts/OAuthButton";
import { Headline } from "./parts/titles";
import { useAuthForm } from "./useAuthForm";

export const minPasswordLength = 6;

export function RegisterScreen({ onLogin }: { onLogin: () => void }) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [sent, setSent] = useState(false);
  const form = useAuthForm("No se pudo crear la cuenta. Vuelve a intentarlo en un momento.");

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    const done = await form.submit(
      () =>
        backendClient.auth.signUp({
          email: email.trim(),
          password,
          options: {
            emailRedirectTo: `${webConfig.apiBaseUrl}/auth/callback`,
            data: { full_name: name.trim() },
          },
        }),
      () =>
        password.length < minPasswordLength
          ? `La contraseña debe tener al menos ${minPasswordLength} caracteres.`
          : null,
    );
    if (done) setSent(true);
  };
  const edit = (set: (value: string) => void) => (event: { target: { value: string } }) => {
    set(event.target.value);
    form.clearError();
  };

  if (sent) {
    return (
      <AuthPage>
        <AuthLayout>
          <CheckEmailPanel>
            Te enviamos un enlace de confirmación a <strong>{email.trim()}</strong>. Haz clic en él para activar tu
            cuenta y vuelve aquí a iniciar sesión.
          </CheckEmailPanel>
          <LinkRow label="Volver al inicio de sesión" onClick={onLogin} />
        </AuthLayout>
      </AuthPage>
    );
  }

  return (
    <AuthPage>
      <AuthLayout
        showMedia
        title={
          <Headline lead="Habla una vez." headline="Ten tu acta.">
            Crea tu cuenta y genera tu primera acta en lo que dura un café.
          </Headline>
        }
      >
        <AuthCard>
          <form onSubmit={(event) => void onSubmit(event)} className="space-y-(--auth-form-gap)">
            <TextField
              id="register-name"
              label="Nombre"
              type="text"
              required
              autoComplete="name"
              placeholder="Tu nombre"
              value={name}
              onChange={edit(setName)}
            />
            <EmailField
              id="register-email"
              value={email}
              onChange={edit(setEmail)}
            />
            <PasswordField
              id="register-password"
              label="Contraseña"
              required
              minLength={minPasswordLength}
              autoComplete="new-password"
              placeholder="Crea tu contraseña"
              hint={`Mínimo ${minPasswordLength} caracteres.`}
              value={password}
              onChange={edit(setPassword)}
            />
            <FormError>{form.error}</FormError>
            <SubmitButton loading={form.busy} loadingLabel="Creando cuenta…">
              Crear cuenta
            </SubmitButton>
          </form>
          <OrDivider />
          <div className="space-y-(--auth-button-gap)">
            <AppleButton label="Registrarme con Apple" />
            <GoogleButton label="Registrarme con Google" />
          </div>
          <TermsLine intro="Al crear tu cuenta, aceptas nuestros" />
        </AuthCard>
        <LinkRow question="¿Ya tienes cuenta?" label="Inicia sesión" onClick={onLogin} />
      </AuthLayout>
    </AuthPage>
  );
}
