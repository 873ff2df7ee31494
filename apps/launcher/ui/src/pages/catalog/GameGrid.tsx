import type { GameCard } from "../../lib/cards";
import { GameTile } from "./GameTile";

export function GameGrid({ games }: { games: GameCard[] }) {
  return (
    <ul className="game-grid">
      {games.map((game) => (
        <li key={game.id}>
          <GameTile game={game} />
        </li>
      ))}
    </ul>
  );
}
