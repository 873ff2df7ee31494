import { describe, expect, it } from "vitest";
import {
  formatAgeRating,
  formatBytes,
  formatCount,
  formatInstallProgress,
  formatPositiveShare,
  formatPublished,
  formatUpdateProgress,
  sizeNumberFormat,
} from "./formats";
import type { Locale } from "./locale";

// Intl separates groups and units with no-break spaces: "_" stands for one here.
const nb = (text: string) => text.replaceAll("_", "\u00a0");

describe.each<{ locale: Locale; count: string; date: string; share: string; bytes: string[]; install: string; update: string[] }>([
  {
    locale: "en",
    count: "1,234,567",
    date: "Mar 1, 2024",
    share: "33%",
    bytes: ["512 B", "1.5 KiB", "3,072 MiB"],
    install: "1023 B / 1.5 KiB · 66%",
    update: ["45%", "100%", "12.3 MB"],
  },
  {
    locale: "ru",
    count: nb("1_234_567"),
    date: "1 мар. 2024 г.",
    share: nb("33_%"),
    bytes: ["512 B", "1,5 KiB", nb("3_072 MiB")],
    install: "1023 B / 1,5 KiB · 66%",
    update: [nb("45_%"), nb("100_%"), "12,3 МБ"],
  },
  {
    locale: "uk",
    count: nb("1_234_567"),
    date: "1 бер. 2024 р.",
    share: "33%",
    bytes: ["512 B", "1,5 KiB", nb("3_072 MiB")],
    install: "1023 B / 1,5 KiB · 66%",
    update: ["45%", "100%", "12,3 МБ"],
  },
])("formats in $locale", ({ locale, count, date, share, bytes, install, update }) => {
  it("counts, dates and shares", () => {
    expect(formatCount(locale, 1234567)).toBe(count);
    // 23:30 UTC on the 1st is already the 2nd east of Greenwich; the day shown stays the 1st.
    expect(formatPublished(locale, "2024-03-01T23:30:00Z")).toBe(date);
    expect(formatPositiveShare(locale, 1, 3)).toBe(share);
  });

  it("sizes and progress", () => {
    const sizes = sizeNumberFormat(locale);
    expect([512, 1536, 3 * 1024 ** 3].map((value) => formatBytes(value, sizes))).toEqual(bytes);
    expect(formatInstallProgress(locale, 1023, 1536)).toBe(install);
    expect([
      formatUpdateProgress(locale, 450, 1000),
      formatUpdateProgress(locale, 1200, 1000),
      formatUpdateProgress(locale, 12_345_678, null),
    ]).toEqual(update);
  });
});

describe("formats with nothing to show", () => {
  it.each([
    ["no publication date", () => formatPublished("en", null)],
    ["a publication date that does not parse", () => formatPublished("en", "soon")],
    ["no reviews", () => formatPositiveShare("en", 0, 0)],
    ["an install whose size is not known yet", () => formatInstallProgress("en", 0, 0)],
    ["an update before any byte arrived", () => formatUpdateProgress("en", 0, null)],
  ])("leaves out %s", (_, format) => {
    expect(format()).toBeUndefined();
  });

  it("floors install percentages and writes the age rating with a plus", () => {
    expect(formatInstallProgress("en", 100 * 1024 * 1024, 100 * 1024 * 1024)).toBe("100 MiB / 100 MiB · 100%");
    expect(formatInstallProgress("en", 12.5 * 1024 * 1024, 100 * 1024 * 1024)).toBe("12.5 MiB / 100 MiB · 12%");
    expect(formatAgeRating(16)).toBe("16+");
  });
});
