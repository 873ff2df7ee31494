import { ChevronLeft, ChevronRight } from "lucide-react";
import type { CSSProperties } from "react";
import { useState } from "react";
import { IconButton } from "../../components/IconButton";
import { SectionHeading } from "../../components/SectionHeading";
import { useArrowFocus } from "../../hooks/useArrowFocus";
import type { GameCard } from "../../lib/cards";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { GameTile } from "./GameTile";

const visibleTiles = 3;

export function GameCarousel({ title, games }: { title: string; games: GameCard[] }) {
  const { t } = useLanguage();
  const { playSound } = useLauncher();
  const [firstVisible, setFirstVisible] = useState(0);
  const arrowFocus = useArrowFocus();
  const maxStart = Math.max(0, games.length - visibleTiles);
  // The list may shrink under a remembered position.
  const start = Math.min(maxStart, firstVisible);

  const move = (step: -1 | 1) => {
    playSound("tap");
    setFirstVisible(Math.min(maxStart, Math.max(0, start + step)));
  };

  const arrows = games.length > visibleTiles && (
    <div className="carousel-arrows">
      <IconButton {...arrowFocus.previous} label={t("previousGames")} disabled={start === 0} onClick={() => move(-1)}>
        <ChevronLeft size={18} />
      </IconButton>
      <IconButton {...arrowFocus.next} label={t("nextGames")} disabled={start >= maxStart} onClick={() => move(1)}>
        <ChevronRight size={18} />
      </IconButton>
    </div>
  );

  return (
    <section className="carousel" aria-label={title}>
      <SectionHeading title={title} action={arrows || undefined} />
      <div className="carousel-frame">
        <ul className="carousel-track" style={{ "--carousel-start": start } as CSSProperties}>
          {games.map((game, index) => {
            const shown = index >= start && index < start + visibleTiles;
            return (
              <li
                key={game.id}
                className="carousel-item"
                data-hidden={shown ? undefined : ""}
                aria-hidden={shown ? undefined : true}
                inert={!shown}
              >
                <GameTile game={game} showcase />
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}
