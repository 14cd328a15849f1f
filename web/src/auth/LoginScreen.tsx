import { useState } from "react";
import type { FormEvent } from "react";
import { backendClient } from "../lib/backendClient";
import { Wordmark } from "../ui/Wordmark";
import { useAuth } from "./AuthProvider";
import { AuthCard } from "./parts/AuthCard";
import { AuthLayout } from "./parts/AuthLayout";
import { AuthPage } from "./parts/AuthPage";
import { EmailField, PasswordField } from "./parts/fields";
import { FormError, LinkRow, OrDivider, SubmitButton, TermsLine } from "./parts/formPieces";
import { AppleButton, GoogleButton } from "./parts/OAuthButton";
import { Headline } from "./parts/titles";
import { useAuthForm } from "./useAuthForm";

export const sessionEndedText = "Tu sesión terminó. Vuelve a iniciar sesión para seguir.";

export function LoginScreen({ onRegister, onForgotPassword }: { onRegister: () => void; onForgotPassword: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const { sessionEnded } = useAuth();
  const form = useAuthForm("Correo o contraseña incorrectos.", sessionEnded ? sessionEndedText : "");

  // The session's arrival changes the screen; nothing more to do on success.
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void form.submit(() => backendClient.auth.signInWithPassword({ email: email.trim(), password }));
  };

  return (
    <AuthPage>
      <AuthLayout
        showMedia
        title={
          <Headline lead="Tú hablas." headline={<><Wordmark leadClassName="text-inherit" /> escribe.</>}>
            Entra y convierte el audio de tu reunión en un acta lista para enviar.
          </Headline>
        }
      >
        <AuthCard>
          <form onSubmit={onSubmit} className="space-y-(--auth-form-gap)">
            <EmailField
              id="login-email"
              value={email}
              onChange={(event) => {
                setEmail(event.target.value);
                form.clearError();
              }}
            />
            <PasswordField
              id="login-password"
              label="Contraseña"
              required
              autoComplete="current-password"
              placeholder="Tu contraseña"
              value={password}
              onChange={(event) => {
                setPassword(event.target.value);
                form.clearError();
              }}
              action={
                <button
                  type="button"
                  onClick={onForgotPassword}
                  className="text-xs font-medium text-brand-600 hover:underline dark:text-brand-300"
                >
                  ¿Olvidaste tu contraseña?
                </button>
              }
            />
            <FormError>{form.error}</FormError>
            <SubmitButton loading={form.busy} loadingLabel="Entrando…">
              Entrar
            </SubmitButton>
          </form>
          <OrDivider />
          <div className="space-y-(--auth-button-gap)">
            <AppleButton label="Continuar con Apple" />
            <GoogleButton label="Continuar con Google" />
          </div>
          <TermsLine intro="Al iniciar sesión, aceptas nuestros" />
        </AuthCard>
        <LinkRow question="¿No tienes cuenta?" label="Regístrate" onClick={onRegister} />
      </AuthLayout>
    </AuthPage>
  );
}
