import { AccountView } from "../pages/account/AccountView";
import { CatalogView } from "../pages/catalog/CatalogView";
import { DownloadsView } from "../pages/downloads/DownloadsView";
import { GameDetailView } from "../pages/game/GameDetailView";
import { LibraryView } from "../pages/library/LibraryView";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

export interface CurrentPageProps {
  onCheckUpdates: () => void;
}

/** The open game's page while one is open, else the page of the current view. */
export function CurrentPage({ onCheckUpdates }: CurrentPageProps) {
  const { t } = useLanguage();
  const { id, detail, view, error } = useLauncher();

  if (id !== "") {
    if (detail) return <GameDetailView page={detail} />;
    // The banner already says why the page is not coming.
    if (error !== "") return null;
    return (
      <p role="status" className="text-[13px] text-muted-foreground">
        {t("loadingGame")}
      </p>
    );
  }
  switch (view) {
    case "library":
      return <LibraryView />;
    case "downloads":
      return <DownloadsView />;
    case "account":
      return <AccountView onCheckUpdates={onCheckUpdates} />;
    default:
      // Home and Discover never share state.
      return <CatalogView key={view} home={view === "home"} />;
  }
}
