import { Download, House, LayoutGrid, Library } from "lucide-react";
import type { ComponentType } from "react";
import type { LucideProps } from "lucide-react";
import { type View, isActiveJob, useLauncher } from "../stores/launcher";
import { useLanguage } from "../stores/language";
import { Rail } from "./Rail";
import { RailItem } from "./RailItem";
import { useLauncherVersion } from "./useLauncherVersion";

type NavView = Exclude<View, "account">;

const navItems: { view: NavView; icon: ComponentType<LucideProps> }[] = [
  { view: "home", icon: House },
  { view: "discover", icon: LayoutGrid },
  { view: "library", icon: Library },
  { view: "downloads", icon: Download },
];

export function NavigationRail() {
  const { t } = useLanguage();
  const { view, id, jobs, navigate } = useLauncher();
  const version = useLauncherVersion();
  const activeJobs = jobs.filter(isActiveJob).length;

  return (
    <Rail side="start">
      <div className="rail-brand grid min-h-11 grid-cols-[44px_minmax(0,1fr)] items-center" role="img" aria-label="Corvane">
        <span className="rail-icon">
          <img src="/corvane.svg" width={24} height={24} alt="" draggable={false} />
        </span>
        <span className="rail-label" aria-hidden="true">
          <span>Corvane</span>
        </span>
      </div>
      <nav className="flex flex-col gap-1.5" aria-label={t("navigate")}>
        {navItems.map(({ view: item, icon: Icon }) => (
          <RailItem
            key={item}
            icon={<Icon size={19} strokeWidth={1.75} />}
            label={t(item)}
            current={id === "" && view === item ? "page" : undefined}
            badge={item === "downloads" ? activeJobs : undefined}
            onClick={() => navigate(item)}
          />
        ))}
      </nav>
      {version !== null && (
        <p className="rail-version mt-auto" title={`${t("launcherVersion")} ${version}`}>
          v{version}
        </p>
      )}
    </Rail>
  );
}
