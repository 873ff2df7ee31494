// Small, valid answers of the native side; tests override the keys they are about.
import type { User } from "../lib/commands";
import type { CatalogItem, GamePage, LibraryEntry, Media } from "../lib/schemas";

export function user(overrides: Partial<User> = {}): User {
  return { id: "u-1", name: "Anna Smith", email: "anna@example.com", image: null, ...overrides };
}

export function catalogItem(overrides: Partial<CatalogItem> = {}): CatalogItem {
  return {
    slug: "ember-tide",
    title: "Ember Tide",
    shortDescription: "Sail a burning sea.",
    studio: { name: "Lantern Works", slug: "lantern-works" },
    ageRating: 12,
    releaseState: "released",
    tags: ["Adventure"],
    isFree: true,
    reviewCount: 3,
    positiveCount: 1,
    publishedAt: "2024-03-01T23:30:00Z",
    coverUrl: "https://cdn.example/ember-tide/cover.webp",
    coverLargeUrl: "https://cdn.example/ember-tide/cover-large.webp",
    ...overrides,
  };
}

export function media(widths: number[], overrides: Partial<Media> = {}): Media {
  return {
    id: `media-${widths.join("-")}`,
    kind: "image",
    status: "ready",
    width: widths.at(-1) ?? null,
    height: null,
    variants: widths.map((width) => ({
      width,
      webp: `https://cdn.example/${width}.webp`,
      avif: `https://cdn.example/${width}.avif`,
    })),
    ...overrides,
  };
}

export function gamePage(overrides: Partial<GamePage> = {}): GamePage {
  return {
    slug: "ember-tide",
    title: "Ember Tide",
    shortDescription: "Sail a burning sea.",
    description: "Sail a burning sea.",
    studio: { name: "Lantern Works", slug: "lantern-works" },
    ageRating: 12,
    descriptors: [],
    releaseState: "released",
    tags: ["Adventure"],
    isFree: true,
    reviewCount: 3,
    positiveCount: 1,
    publishedAt: "2024-03-01T23:30:00Z",
    platforms: ["macos"],
    cover: media([320, 1280]),
    screenshots: [],
    downloads: 1200,
    viewer: { owned: false, wishlisted: false, reviewed: false, fromStudio: false },
    ...overrides,
  };
}

export function libraryEntry(overrides: Partial<LibraryEntry> = {}): LibraryEntry {
  return {
    slug: "ember-tide",
    title: "Ember Tide",
    studio: { name: "Lantern Works", slug: "lantern-works" },
    source: "claim",
    coverUrl: "https://cdn.example/ember-tide/cover.webp",
    grantedAt: "2024-03-02T10:00:00Z",
    ...overrides,
  };
}
