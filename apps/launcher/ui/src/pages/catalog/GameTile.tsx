import "../pages.css";
import { Check } from "lucide-react";
import { CoverImage } from "../../components/CoverImage";
import { usePhaseLabel } from "../../hooks/usePhaseLabel";
import { useSquircle } from "../../hooks/useSquircle";
import type { GameCard } from "../../lib/cards";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { activeJob, inLibrary, installedEntry } from "../gameState";

export interface GameTileProps {
  game: GameCard;
  /** The tall carousel tile with the caption over the cover. */
  showcase?: boolean;
}

export function GameTile({ game, showcase = false }: GameTileProps) {
  const { openGame } = useLauncher();
  const squircle = useSquircle("panel");
  return (
    <button
      type="button"
      ref={squircle}
      className="game-card panel"
      data-showcase={showcase ? "" : undefined}
      onClick={() => openGame(game.id)}
    >
      {/* Showcase tiles are Home's first screen, which should not wait for a lazy load. */}
      <CoverImage src={game.cover} alt="" eager={showcase} className="game-card-cover" />
      <span className="game-card-caption">
        <span className="game-card-title">{game.title}</span>
        <GameTileStatus game={game} />
      </span>
    </button>
  );
}

function GameTileStatus({ game }: { game: GameCard }) {
  const { installs, jobs, library } = useLauncher();
  const { t } = useLanguage();
  const phaseLabel = usePhaseLabel();

  if (installedEntry(installs, game.id)) {
    return (
      <span className="game-card-status">
        <Check size={14} className="game-card-installed" aria-hidden="true" />
        {t("installed")}
      </span>
    );
  }
  const job = activeJob(jobs, game.id);
  const status = job
    ? phaseLabel(job.phase)
    : inLibrary(library, game.id)
      ? t("inLibrary")
      : game.free
        ? t("free")
        : game.studio;
  return <span className="game-card-status">{status}</span>;
}
