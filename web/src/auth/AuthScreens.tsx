import { useState } from "react";
import { ForgotPasswordScreen } from "./ForgotPasswordScreen";
import { LoginScreen } from "./LoginScreen";
import { RegisterScreen } from "./RegisterScreen";

export type AuthView = "login" | "register" | "forgot-password";

/** Sign-in, registration and recovery; every switch shows a fresh screen. */
export function AuthScreens() {
  const [view, setView] = useState<AuthView>("login");
  if (view === "register") return <RegisterScreen onLogin={() => setView("login")} />;
  if (view === "forgot-password") return <ForgotPasswordScreen onLogin={() => setView("login")} />;
  return <LoginScreen onRegister={() => setView("register")} onForgotPassword={() => setView("forgot-password")} />;
}
