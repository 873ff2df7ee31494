// The one card model that every page shows for a game, whichever answer it
// came from.
import type { CatalogItem, GamePage, LibraryEntry } from "./schemas";

export const placeholderImage = "/placeholder.svg";

export interface GameCard {
  id: string;
  title: string;
  studio: string;
  cover: string;
  /** The large artwork; absent when the game has none. */
  hero?: string;
  tags: string[];
  description: string;
  /** Absent for library entries, which do not say. */
  free?: boolean;
}

function orPlaceholder(address: string | null | undefined): string {
  return address ? address : placeholderImage;
}

export function cardFromCatalogItem(item: CatalogItem): GameCard {
  return {
    id: item.slug,
    title: item.title,
    studio: item.studio.name,
    cover: orPlaceholder(item.coverUrl),
    ...(item.coverLargeUrl ? { hero: item.coverLargeUrl } : {}),
    tags: item.tags,
    description: item.shortDescription,
    free: item.isFree,
  };
}

export function cardFromGamePage(page: GamePage): GameCard {
  const variants = page.cover?.variants ?? [];
  const largest = variants.at(-1);
  return {
    id: page.slug,
    title: page.title,
    studio: page.studio.name,
    cover: orPlaceholder(variants[0]?.webp),
    ...(largest ? { hero: largest.webp } : {}),
    tags: page.tags,
    description: page.shortDescription,
    free: page.isFree,
  };
}

export function cardFromLibraryEntry(entry: LibraryEntry): GameCard {
  return {
    id: entry.slug,
    title: entry.title,
    studio: entry.studio.name,
    cover: orPlaceholder(entry.coverUrl),
    tags: [],
    description: "",
  };
}
