import type { Locale } from "../../lib/i18n/locale";

// Each joke as [Russian, English, Ukrainian], the order of `locales`.
export const startupJokes = [
  ["Сейв на месте. Скилл проверим в игре.", "Save found. Skill check pending.", "Сейв на місці. Скіл перевіримо в грі."],
  [
    "Ставим чайник. Это часть спидрана.",
    "Putting the kettle on. It’s part of the speedrun.",
    "Ставимо чайник. Це частина спідрану.",
  ],
  [
    "Собираем пати. Пока тут ты и полоска.",
    "Assembling the party. So far, it’s you and the loading bar.",
    "Збираємо паті. Поки тут ти й смужка.",
  ],
  [
    "Кнопка «Играть» делает вид, что занята.",
    "The Play button is pretending to be busy.",
    "Кнопка «Грати» вдає, що зайнята.",
  ],
  ["У лаунчера тоже есть кат-сцена.", "Even the launcher gets a cutscene.", "У лаунчера теж є катсцена."],
  ["Проверяем, что WASD на месте.", "Checking that WASD is still there.", "Перевіряємо, чи WASD на місці."],
] as const satisfies readonly (readonly [string, string, string])[];

const localeIndex: Record<Locale, 0 | 1 | 2> = { ru: 0, en: 1, uk: 2 };

/** Each joke with the same chance; `random` is in [0, 1). */
export function pickJoke(random: number = Math.random()): number {
  return Math.min(startupJokes.length - 1, Math.floor(random * startupJokes.length));
}

// Picked once per page load, so a language switch translates the joke instead of changing it.
const jokeOfThisLoad = pickJoke();

export function startupJoke(locale: Locale, index: number = jokeOfThisLoad): string {
  return startupJokes[index]![localeIndex[locale]];
}
