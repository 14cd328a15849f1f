import { useEffect, useState, type ReactNode } from "react";
import { ArrowSquareOutIcon } from "@phosphor-icons/react/dist/csr/ArrowSquareOut";
import { CheckCircleIcon } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { DesktopIcon } from "@phosphor-icons/react/dist/csr/Desktop";
import { InfoIcon } from "@phosphor-icons/react/dist/csr/Info";
import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { MoonIcon } from "@phosphor-icons/react/dist/csr/Moon";
import { ShieldCheckIcon } from "@phosphor-icons/react/dist/csr/ShieldCheck";
import { SignOutIcon } from "@phosphor-icons/react/dist/csr/SignOut";
import { SunIcon } from "@phosphor-icons/react/dist/csr/Sun";
import { UserIcon } from "@phosphor-icons/react/dist/csr/User";
import type { Icon } from "@phosphor-icons/react/dist/lib/types";
import { useAuth } from "../auth/AuthProvider";
import { openUrl } from "../lib/shell";
import { useTheme, type ThemeChoice } from "../lib/theme";
import { webConfig } from "../lib/webConfig";
import { openPrivacySettings, systemAudioBackend } from "../recording/recorderCommands";
import { readTrimSilence, writeTrimSilence } from "../recording/recordingPreferences";
import { mergeClassNames } from "../ui/mergeClassNames";
import { captureBackendOf } from "./captureBackends";
import { planLabelOf } from "./planLabels";
import { appVersionOrNull } from "./shellPlugins";

export const themeOptions: { value: ThemeChoice; label: string; icon: Icon }[] = [
  { value: "light", label: "Claro", icon: SunIcon },
  { value: "dark", label: "Oscuro", icon: MoonIcon },
  { value: "system", label: "Sistema", icon: DesktopIcon },
];

function themeStatus(theme: ThemeChoice, resolvedTheme: "light" | "dark"): string {
  if (theme === "system") return `Siguiendo sistema (${resolvedTheme === "dark" ? "Oscuro" : "Claro"})`;
  return theme === "dark" ? "Tema Oscuro" : "Tema Claro";
}

function Card({ icon: CardIcon, title, aside, children }: { icon: Icon; title: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-2xl border border-slate-200/80 bg-white/70 p-5 shadow-sm backdrop-blur dark:border-white/10 dark:bg-white/[0.03]">
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold text-slate-900 dark:text-slate-100">
          <CardIcon size={18} weight="duotone" className="text-brand-600 dark:text-brand-400" aria-hidden />
          {title}
        </h2>
        {aside}
      </div>
      {children}
    </section>
  );
}

const pill = "rounded-full px-2.5 py-0.5 text-[11px] font-semibold";

/** The tab `settings`: account and plan, theme, audio capture, the web dashboard, the version. */
export function SettingsScreen() {
  const { session, plan, signOut } = useAuth();
  const { theme, setTheme, resolvedTheme } = useTheme();
  // Null until the native side answers: nothing is said about the system's capture before.
  const [backend, setBackend] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [trimSilence, setTrimSilence] = useState(readTrimSilence);

  useEffect(() => {
    let mounted = true;
    void appVersionOrNull().then((answer) => {
      if (mounted) setVersion(answer);
    });
    systemAudioBackend().then(
      (answer) => {
        if (mounted) setBackend(answer);
      },
      () => {
        if (mounted) setBackend("none");
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  const email = session?.user.email ?? "";
  const planLabel = planLabelOf(plan);
  const capture = backend === null ? null : captureBackendOf(backend);
  const dashboardHost = new URL(webConfig.apiBaseUrl).host;

  const changeTrimSilence = (enabled: boolean) => {
    setTrimSilence(enabled);
    writeTrimSilence(enabled);
  };

  return (
    <div className="mx-auto flex max-w-[42rem] flex-col gap-5 p-8">
      <Card
        icon={UserIcon}
        title="Cuenta y Suscripción"
        aside={<span className={mergeClassNames(pill, "bg-brand-500/10 text-brand-700 dark:bg-brand-500/20 dark:text-brand-300")}>{planLabel.tag}</span>}
      >
        <div className="flex items-center gap-3">
          <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-brand-600 text-base font-bold text-white">
            {email ? email.charAt(0).toUpperCase() : "U"}
          </div>
          <div className="min-w-0 flex-1">
            <p className="select-text truncate text-sm font-medium text-slate-900 dark:text-slate-100">{email}</p>
            <p className="text-xs text-slate-500 dark:text-slate-400">{planLabel.name}, sesión activa</p>
          </div>
          <button
            type="button"
            onClick={() => void signOut()}
            className="inline-flex items-center gap-1.5 rounded-lg border border-slate-200 px-3 py-1.5 text-xs font-medium text-slate-600 transition hover:border-rose-300 hover:bg-rose-50 hover:text-rose-600 dark:border-white/10 dark:text-slate-300 dark:hover:border-rose-500/40 dark:hover:bg-rose-500/10 dark:hover:text-rose-400"
          >
            <SignOutIcon size={14} weight="bold" aria-hidden />
            Cerrar sesión
          </button>
        </div>
      </Card>

      <Card
        icon={SunIcon}
        title="Apariencia e Interfaz"
        aside={<span className="text-xs text-slate-500 dark:text-slate-400">{themeStatus(theme, resolvedTheme)}</span>}
      >
        <div role="radiogroup" aria-label="Selector de tema" className="grid grid-cols-3 gap-2">
          {themeOptions.map(({ value, label, icon: OptionIcon }) => {
            const checked = theme === value;
            return (
              <button
                key={value}
                type="button"
                role="radio"
                aria-checked={checked}
                onClick={() => setTheme(value)}
                className={mergeClassNames(
                  "relative flex items-center justify-center gap-2 rounded-xl border px-3 py-2.5 text-sm transition",
                  checked
                    ? "border-brand-500 bg-brand-500/10 font-semibold text-brand-700 ring-1 ring-brand-500/30 dark:text-brand-300"
                    : "border-slate-200 text-slate-600 hover:border-brand-300 hover:text-slate-900 dark:border-white/10 dark:text-slate-300 dark:hover:text-white",
                )}
              >
                <OptionIcon size={16} weight={checked ? "bold" : "regular"} aria-hidden />
                {label}
                {checked && (
                  <CheckCircleIcon size={14} weight="fill" className="absolute right-2 top-2 text-brand-600 dark:text-brand-400" aria-hidden />
                )}
              </button>
            );
          })}
        </div>
      </Card>

      <Card
        icon={MicrophoneIcon}
        title="Captura de Audio y Permisos"
        aside={
          capture && (
            <span className={mergeClassNames(pill, "inline-flex items-center gap-1 bg-emerald-500/10 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300")}>
              <ShieldCheckIcon size={12} weight="bold" aria-hidden />
              {capture.label}
            </span>
          )
        }
      >
        {capture && <p className="text-xs leading-relaxed text-slate-600 dark:text-slate-400">{capture.detail}</p>}
        <label className="mt-4 flex cursor-pointer items-start gap-3 rounded-xl border border-slate-200 p-3 dark:border-white/10">
          <input
            type="checkbox"
            checked={trimSilence}
            onChange={(event) => changeTrimSilence(event.target.checked)}
            className="mt-0.5 size-4 shrink-0 accent-brand-600"
          />
          <span>
            <span className="block text-sm font-medium text-slate-900 dark:text-slate-100">Recortar los silencios largos</span>
            <span className="mt-0.5 block text-xs leading-relaxed text-slate-500 dark:text-slate-400">
              Un silencio de más de 20 segundos se queda en 2. Recorta la espera antes de empezar y las pausas, así que caben reuniones más largas y no se cobran horas de silencio. Las pausas cortas no se tocan.
            </span>
          </span>
        </label>
        {backend === "coreaudio" && (
          <button
            type="button"
            onClick={() => void openPrivacySettings().catch(() => {})}
            className="mt-3 inline-flex items-center gap-1.5 rounded-lg border border-slate-200 px-3 py-1.5 text-xs font-medium text-slate-700 transition hover:border-brand-300 hover:text-brand-700 dark:border-white/10 dark:text-slate-300"
          >
            <ShieldCheckIcon size={14} weight="bold" aria-hidden />
            Ver permisos en Ajustes de macOS
          </button>
        )}
      </Card>

      <Card icon={InfoIcon} title="Ecosistema Trelvik">
        <p className="text-xs leading-relaxed text-slate-600 dark:text-slate-400">
          Tus actas generadas desde la aplicación de escritorio se sincronizan automáticamente con la versión web, donde puedes editar, exportar a PDF/Word y compartir con tu equipo.
        </p>
        <button
          type="button"
          onClick={() => void openUrl(`${webConfig.apiBaseUrl}/dashboard`).catch(() => {})}
          className="mt-4 inline-flex items-center gap-1.5 rounded-lg bg-brand-600 px-3 py-2 text-xs font-semibold text-white shadow-sm transition hover:bg-brand-700"
        >
          <ArrowSquareOutIcon size={14} weight="bold" aria-hidden />
          Ir a mi panel web ({dashboardHost})
        </button>
      </Card>

      {version !== null && (
        <p className="text-center text-[11px] text-slate-400 dark:text-slate-500">
          Trelvik Desktop, versión {version}. Asistente Ejecutivo de Reuniones
        </p>
      )}
    </div>
  );
}
