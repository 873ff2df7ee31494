import "../pages.css";
import { Library } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useSquircle } from "../../hooks/useSquircle";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { GameGrid } from "../catalog/GameGrid";
import { installedGames } from "../gameState";

export function LibraryView() {
  const { library, installs, navigate } = useLauncher();
  const { t } = useLanguage();
  const [installedOnly, setInstalledOnly] = useState(false);
  const segmented = useSquircle("control");
  const installed = installedGames(library, installs);
  const shown = installedOnly ? installed : library;

  const filters = [
    { pressed: !installedOnly, label: t("all"), count: library.length, choose: () => setInstalledOnly(false) },
    { pressed: installedOnly, label: t("installed"), count: installed.length, choose: () => setInstalledOnly(true) },
  ];

  return (
    <section className="library-page">
      <PageHeader title={t("library")}>
        <div ref={segmented} className="segmented control">
          {filters.map((filter) => (
            <button key={filter.label} type="button" aria-pressed={filter.pressed} onClick={filter.choose}>
              {filter.label} <span className="segmented-count">{filter.count}</span>
            </button>
          ))}
        </div>
      </PageHeader>
      {shown.length > 0 ? (
        <GameGrid games={shown} />
      ) : (
        <EmptyState
          icon={<Library size={22} />}
          title={t(installedOnly ? "noInstalled" : "emptyLibrary")}
          body={t("emptyLibraryText")}
          action={<Button onClick={() => navigate("discover")}>{t("browse")}</Button>}
        />
      )}
    </section>
  );
}
