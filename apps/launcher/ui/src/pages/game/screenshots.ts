import type { Media } from "../../lib/schemas";

export interface ScreenshotItem {
  id: string;
  /** The strip's picture: the first rendition at least this wide, else the largest. */
  preview: string;
  large: string;
}

const previewMinWidth = 640;

/** Variants come smallest first; screenshots without any are left out. */
export function screenshotItems(screenshots: readonly Media[]): ScreenshotItem[] {
  return screenshots.flatMap((shot) => {
    const largest = shot.variants.at(-1);
    if (!largest) return [];
    const preview = shot.variants.find((variant) => variant.width >= previewMinWidth) ?? largest;
    return [{ id: shot.id, preview: preview.webp, large: largest.webp }];
  });
}

export type StripPosition = "none" | "start" | "middle" | "end";

/** Where a horizontally scrolling strip stands; within 2 px counts as at the edge. */
export function stripPosition(scrollLeft: number, scrollWidth: number, clientWidth: number): StripPosition {
  const overflow = scrollWidth - clientWidth;
  if (overflow < 2) return "none";
  if (scrollLeft < 2) return "start";
  if (scrollLeft >= overflow - 2) return "end";
  return "middle";
}
