import { describe, expect, it } from "vitest";
import { type DictionaryKey, dictionary, translate } from "./dictionary";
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

describe("Russian and Ukrainian wording", () => {
  const russian = (key: DictionaryKey) => dictionary[key][0];
  const ukrainian = (key: DictionaryKey) => dictionary[key][2];

  // The launcher speaks of what it is doing in the first person plural: "Загружаем", "Завантажуємо".
  it.each<DictionaryKey>([
    "checkingUpdate",
    "updateDownloading",
    "updateInstalling",
    "updateRestarting",
    "restoringSession",
    "openingLauncher",
    "loadingGame",
    "loadingCatalog",
    "waiting",
    "downloading",
    "installing",
  ])("%s says what we are doing", (key) => {
    expect(russian(key).split(" ")[0]).toMatch(/(ем|им|ём)$/);
    expect(ukrainian(key).split(" ")[0]).toMatch(/(емо|ємо|имо|їмо)$/);
  });

  it.each<[DictionaryKey, string, string]>([
    ["viewGame", "Подробнее", "Докладніше"],
    ["topRated", "Лучшие по оценкам", "Найкраще оцінені"],
    ["moreGames", "Во что ещё поиграть", "У що ще пограти"],
    [
      "signInWaiting",
      "Завершите вход в браузере. Лаунчер снова откроется автоматически.",
      "Завершіть вхід у браузері. Лаунчер знову відкриється автоматично.",
    ],
  ])("%s reads as a player expects", (key, ru, uk) => {
    expect([russian(key), ukrainian(key)]).toEqual([ru, uk]);
  });

  it("says “for now” in Ukrainian as “поки що”", () => {
    for (const key of Object.keys(dictionary) as DictionaryKey[]) {
      expect(ukrainian(key), key).not.toMatch(/(^|\P{L})поки(?! що)/iu);
    }
  });

  it("explains a build the launcher cannot start without speaking of entry points", () => {
    expect(russian("noEntry")).not.toMatch(/точк/i);
    expect(ukrainian("noEntry")).not.toMatch(/точк/i);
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
