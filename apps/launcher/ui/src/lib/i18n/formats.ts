// Number, date and size formats that the pages share, all in the interface
// language. Formatters are cached: Intl builds them slowly and pages render
// them in long lists.
import type { Locale } from "./locale";

const cache = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let format = cache.get(key);
  if (!format) {
    format = make();
    cache.set(key, format);
  }
  return format as T;
}

/** Counts: downloads, reviews, library sizes. */
export function formatCount(locale: Locale, value: number): string {
  return cached(`count:${locale}`, () => new Intl.NumberFormat(locale)).format(value);
}

/** The number format `formatBytes` wants: at most one decimal. */
export function sizeNumberFormat(locale: Locale): Intl.NumberFormat {
  return cached(`size:${locale}`, () => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }));
}

function wholePercent(locale: Locale): Intl.NumberFormat {
  return cached(`percent:${locale}`, () => new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 0 }));
}

/**
 * The publication day in the medium date style, read in UTC so the calendar
 * day never shifts with the player's time zone; undefined when there is no
 * date or it does not parse.
 */
export function formatPublished(locale: Locale, publishedAt: string | null): string | undefined {
  if (publishedAt === null) {
    return undefined;
  }
  const date = new Date(publishedAt);
  if (Number.isNaN(date.getTime())) {
    return undefined;
  }
  return cached(`date:${locale}`, () => new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeZone: "UTC" })).format(date);
}

export function formatAgeRating(ageRating: number): string {
  return `${ageRating}+`;
}

/** The share of positive reviews as a whole percentage; undefined without reviews. */
export function formatPositiveShare(locale: Locale, positiveCount: number, reviewCount: number): string | undefined {
  if (!(reviewCount > 0)) {
    return undefined;
  }
  return wholePercent(locale).format(positiveCount / reviewCount);
}

const kibibyte = 1024;
const mebibyte = 1024 * 1024;

/** Below 1024 the plain count and " B", then KiB, then MiB, never larger units. */
export function formatBytes(bytes: number, numberFormat: Intl.NumberFormat): string {
  if (bytes < kibibyte) {
    return `${bytes} B`;
  }
  if (bytes < mebibyte) {
    return `${numberFormat.format(bytes / kibibyte)} KiB`;
  }
  return `${numberFormat.format(bytes / mebibyte)} MiB`;
}

/** "12.5 MiB / 100 MiB · 12%"; undefined until the total is known. */
export function formatInstallProgress(locale: Locale, received: number, total: number): string | undefined {
  if (!(total > 0)) {
    return undefined;
  }
  const sizes = sizeNumberFormat(locale);
  const percent = Math.floor((100 * received) / total);
  return `${formatBytes(received, sizes)} / ${formatBytes(total, sizes)} · ${percent}%`;
}

/**
 * A launcher update's progress: the share in whole percent (never past 100 %)
 * when the size is known, else the megabytes received so far; undefined
 * before anything arrived.
 */
export function formatUpdateProgress(locale: Locale, received: number, total: number | null): string | undefined {
  if (total !== null && total > 0) {
    return wholePercent(locale).format(Math.min(1, received / total));
  }
  if (received > 0) {
    const megabytes = cached(
      `megabytes:${locale}`,
      () => new Intl.NumberFormat(locale, { style: "unit", unit: "megabyte", maximumFractionDigits: 1 }),
    );
    return megabytes.format(received / 1_000_000);
  }
  return undefined;
}
