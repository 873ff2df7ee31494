// The order of the locales is the order of the texts in each dictionary row.
export const locales = ["ru", "en", "uk"] as const;

export type Locale = (typeof locales)[number];

export const defaultLocale: Locale = "ru";

/** Each language under its own name, as the language picker lists them. */
export const languageNames: Record<Locale, string> = {
  ru: "Русский",
  en: "English",
  uk: "Українська",
};

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (locales as readonly string[]).includes(value);
}

/** The first of the browser's languages that the interface speaks, else Russian. */
export function browserLocale(languages: readonly string[] = navigator.languages ?? []): Locale {
  for (const language of languages) {
    const primary = language.split("-")[0]!.toLowerCase();
    if (isLocale(primary)) {
      return primary;
    }
  }
  return defaultLocale;
}
