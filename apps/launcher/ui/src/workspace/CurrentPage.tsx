import { useIsPresent } from "motion/react";
import { AccountView } from "../pages/account/AccountView";
import { CatalogView } from "../pages/catalog/CatalogView";
import { DownloadsView } from "../pages/downloads/DownloadsView";
import { GameDetailView } from "../pages/game/GameDetailView";
import { LibraryView } from "../pages/library/LibraryView";
import { useLanguage } from "../stores/language";
import { HeldLauncher, useLauncher } from "../stores/launcher";

export interface CurrentPageProps {
  onCheckUpdates: () => void;
}

/** The open game's page while one is open, else the page of the view. */
export function CurrentPage(props: CurrentPageProps) {
  // Once its screen has begun to leave, the page and everything in it see the
  // store as it was then: nothing on it changes or loads during the fade.
  const present = useIsPresent();
  return (
    <HeldLauncher held={!present}>
      <PageOf {...props} />
    </HeldLauncher>
  );
}

function PageOf({ onCheckUpdates }: CurrentPageProps) {
  const { t } = useLanguage();
  const { view, id, detail, error } = useLauncher();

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
