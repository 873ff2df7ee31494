// Shapes of the catalogue, game and library answers. Every listed key must be
// there (a nullable one may hold null but may not be missing); keys that are
// not listed are dropped, so the pages only ever see these.
import { z } from "zod";

const StudioSchema = z.object({
  name: z.string(),
  slug: z.string(),
});

// What a catalogue item and a game page both tell about a game.
const gameFacts = {
  slug: z.string(),
  title: z.string(),
  shortDescription: z.string(),
  studio: StudioSchema,
  ageRating: z.number(),
  releaseState: z.string(),
  tags: z.array(z.string()),
  isFree: z.boolean(),
  reviewCount: z.number(),
  positiveCount: z.number(),
  publishedAt: z.string().nullable(),
};

export const CatalogItemSchema = z.object({
  ...gameFacts,
  coverUrl: z.string().nullable(),
  coverLargeUrl: z.string().nullable(),
});

export const CatalogPageSchema = z.object({
  items: z.array(CatalogItemSchema),
  page: z.number(),
  hasMore: z.boolean(),
});

/** Variants come smallest first: the first is the small rendition, the last the largest. */
export const MediaSchema = z.object({
  id: z.string(),
  kind: z.string(),
  status: z.enum(["pending", "ready", "rejected"]),
  width: z.number().nullable(),
  height: z.number().nullable(),
  variants: z.array(
    z.object({
      width: z.number(),
      webp: z.string(),
      avif: z.string(),
    }),
  ),
});

export const GamePageSchema = z.object({
  ...gameFacts,
  description: z.string(),
  descriptors: z.array(z.string()),
  platforms: z.array(z.string()),
  cover: MediaSchema.nullable(),
  screenshots: z.array(MediaSchema),
  downloads: z.number(),
  viewer: z.object({
    owned: z.boolean(),
    wishlisted: z.boolean(),
    reviewed: z.boolean(),
    fromStudio: z.boolean(),
  }),
});

export const LibraryEntrySchema = z.object({
  slug: z.string(),
  title: z.string(),
  studio: StudioSchema,
  source: z.string(),
  coverUrl: z.string().nullable(),
  grantedAt: z.string(),
});

export const LibrarySchema = z.array(LibraryEntrySchema);

export type CatalogItem = z.infer<typeof CatalogItemSchema>;
export type CatalogPage = z.infer<typeof CatalogPageSchema>;
export type Media = z.infer<typeof MediaSchema>;
export type GamePage = z.infer<typeof GamePageSchema>;
export type LibraryEntry = z.infer<typeof LibraryEntrySchema>;

/**
 * The answer in its validated form. Any failing key fails the whole answer:
 * it rejects with the schema library's error, whose text is the issue list.
 */
export function validated<T>(schema: z.ZodType<T>, answer: unknown): T {
  const result = schema.safeParse(answer);
  if (!result.success) {
    throw result.error;
  }
  return result.data;
}
