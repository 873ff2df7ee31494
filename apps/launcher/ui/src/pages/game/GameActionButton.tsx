import { ArrowUpRight, Download, Library, type LucideIcon, Play } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { usePhaseLabel } from "../../hooks/usePhaseLabel";
import type { GameCard } from "../../lib/cards";
import { cn } from "../../lib/cn";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { type GameActionIcon, gameAction } from "./gameAction";
import { useSinglePress } from "./useSinglePress";

const icons: Record<GameActionIcon, LucideIcon> = {
  "arrow-up-right": ArrowUpRight,
  play: Play,
  download: Download,
  library: Library,
};

const focusIsLost = () => document.activeElement === null || document.activeElement === document.body;

/** The one place where a game is opened, added, installed or started. */
export function GameActionButton({ game, className }: { game: GameCard; className?: string }) {
  const store = useLauncher();
  const { t } = useLanguage();
  const phaseLabel = usePhaseLabel();
  const action = gameAction({
    id: game.id,
    installs: store.installs,
    jobs: store.jobs,
    library: store.library,
    openId: store.id,
    detail: store.detail,
    platform: store.platform,
    free: game.free,
  });

  // A claim reloads the game page and takes the pressed button with it; the
  // reloaded page's button takes the focus back, unless the player has put it
  // somewhere else meanwhile.
  const [takesFocusBack] = useState(() => store.notice === "added" && action.kind !== "open" && focusIsLost());

  const press = {
    open: () => store.openGame(game.id),
    launch: () => void store.launch(game),
    downloads: () => store.navigate("downloads"),
    install: () => void store.install(game),
    claim: () => void store.claim(game),
    none: undefined,
  }[action.kind];
  const presses = useSinglePress(press);
  const Icon = icons[action.icon];

  return (
    <Button
      primary
      className={cn("game-action", className)}
      autoFocus={takesFocusBack}
      disabled={!press}
      // Marked rather than disabled, so the pressed button keeps the focus while its action runs.
      aria-disabled={store.pending}
      {...presses}
    >
      <Icon size={16} aria-hidden="true" />
      {"key" in action.label ? t(action.label.key) : phaseLabel(action.label.phase)}
    </Button>
  );
}
