import { HardDrive, RefreshCw } from "lucide-react";
import { CoverImage } from "../components/CoverImage";
import { ProfileAvatar } from "../components/ProfileAvatar";
import type { GameCard } from "../lib/cards";
import type { Installed } from "../lib/commands";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";
import { Rail } from "./Rail";
import { RailItem } from "./RailItem";

/** Library games that are installed, in library order; installs missing from the library are left out. */
export function installedLibraryGames(library: GameCard[], installs: Installed[]): GameCard[] {
  const installed = new Set(installs.map((install) => install.slug));
  return library.filter((game) => installed.has(game.id));
}

export interface AccountRailProps {
  onCheckUpdates: () => void;
}

export function AccountRail({ onCheckUpdates }: AccountRailProps) {
  const { t } = useLanguage();
  const { user, view, id, library, installs, navigate, openGame } = useLauncher();
  const games = installedLibraryGames(library, installs);

  return (
    <Rail side="end">
      <RailItem
        icon={<ProfileAvatar user={user} className="size-9" />}
        label={user?.name || t("account")}
        detail={t("account")}
        current={id === "" && view === "account" ? "page" : undefined}
        onClick={() => navigate("account")}
      />
      <div className="rail-group" role="group" aria-label={t("installedGames")}>
        <RailItem
          icon={<HardDrive size={18} />}
          label={t("installedGames")}
          detail={games.length === 0 ? t("noInstalled") : undefined}
          onClick={() => navigate("library")}
        />
        {games.map((game) => (
          <RailItem
            key={game.id}
            icon={<CoverImage src={game.cover} alt="" className="size-9 rounded-[10px]" />}
            label={game.title}
            detail={t("installed")}
            current={game.id === id ? "location" : undefined}
            onClick={() => openGame(game.id)}
          />
        ))}
      </div>
      <div className="rail-footer">
        <RailItem icon={<RefreshCw size={18} />} label={t("checkUpdates")} onClick={() => onCheckUpdates()} />
      </div>
    </Rail>
  );
}
