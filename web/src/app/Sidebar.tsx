import { FileTextIcon } from "@phosphor-icons/react/dist/csr/FileText";
import { GearIcon } from "@phosphor-icons/react/dist/csr/Gear";
import { MicrophoneIcon } from "@phosphor-icons/react/dist/csr/Microphone";
import { Wordmark } from "../ui/Wordmark";
import { NavButton } from "./NavButton";
import type { TabKey } from "./tabTitles";
import { UserCard } from "./UserCard";

interface SidebarProps {
  tab: TabKey;
  onTab: (tab: TabKey) => void;
  minutesCount: number;
  email: string | null | undefined;
  plan: string | null;
  onSignOut: () => void;
}

export function Sidebar({ tab, onTab, minutesCount, email, plan, onSignOut }: SidebarProps) {
  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-slate-200/80 bg-white/75 backdrop-blur dark:border-white/5 dark:bg-[#111622]/85">
      <div className="h-10 shrink-0" data-trelvik-drag-region="" />
      <div className="flex items-center gap-2.5 px-5 pb-6">
        <img src="/trelvikLogoMark.png" alt="Trelvik" width={32} height={32} loading="eager" className="size-8 object-contain" />
        <div className="leading-tight">
          <Wordmark className="block text-lg" />
          <span className="block text-[10px] font-medium uppercase tracking-widest text-slate-400 dark:text-slate-500">Desktop</span>
        </div>
      </div>
      <nav className="flex flex-col gap-1 px-3">
        <NavButton active={tab === "record"} onClick={() => onTab("record")} icon={MicrophoneIcon} label="Grabar reunión" />
        <NavButton
          active={tab === "actas"}
          onClick={() => onTab("actas")}
          icon={FileTextIcon}
          label="Mis actas"
          badge={minutesCount > 0 ? minutesCount : undefined}
        />
        <NavButton active={tab === "settings"} onClick={() => onTab("settings")} icon={GearIcon} label="Ajustes" />
      </nav>
      <div className="mt-auto p-3">
        <UserCard email={email} plan={plan} onSignOut={onSignOut} />
      </div>
    </aside>
  );
}
