import { describe, expect, it } from "vitest";
import { dictionary, translate } from "./dictionary";
import { browserLocale, locales } from "./locale";

describe("dictionary", () => {
  it("has a text in every language for every key, written with the languages' own characters", () => {
    for (const [key, texts] of Object.entries(dictionary)) {
      expect(texts, key).toHaveLength(locales.length);
      for (const text of texts) {
        expect(text.trim(), key).not.toBe("");
        // One ellipsis character and typographic apostrophes, never their typewriter stand-ins.
        expect(text, key).not.toMatch(/\.\.\.|'|"/);
      }
    }
  });

  it("indexes the texts in the locale order", () => {
    expect(locales.map((locale) => translate(locale, "loadingGame"))).toEqual([
      "Загружаем карточку…",
      "Loading game…",
      "Завантажуємо сторінку гри…",
    ]);
  });
});

describe("browser language", () => {
  it.each([
    [["de-DE", "uk-UA", "en"], "uk"],
    [["EN-gb", "ru"], "en"],
    [["de", "fr-FR"], "ru"],
    [[], "ru"],
  ])("chooses from %o: %s", (languages, locale) => {
    expect(browserLocale(languages)).toBe(locale);
  });
});
