import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePhaseLabel } from "../hooks/usePhaseLabel";
import type { Locale } from "../lib/i18n/locale";
import { preferencesSaved } from "../lib/preferences";
import { installMockShell } from "../test-support/mockShell";
import { LanguageProvider, useLanguage } from "./language";

function Probe() {
  const { locale, setLocale, t } = useLanguage();
  return (
    <>
      <p>{t("home")}</p>
      {(["ru", "en", "uk"] as const).map((next) => (
        <button key={next} type="button" disabled={next === locale} onClick={() => setLocale(next)}>
          {next}
        </button>
      ))}
    </>
  );
}

function withLanguage(initialLocale?: Locale) {
  return ({ children }: { children: ReactNode }) => <LanguageProvider initialLocale={initialLocale}>{children}</LanguageProvider>;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("LanguageProvider", () => {
  it("starts in the saved language over the browser's, and marks the page with it", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
    render(<Probe />, { wrapper: withLanguage("uk") });
    expect(screen.getByText("Головна")).toBeTruthy();
    expect(document.documentElement.lang).toBe("uk");
  });

  it("takes the browser's language when none is saved, and saves nothing", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE", "uk-UA", "en"]);
    const shell = installMockShell();
    render(<Probe />, { wrapper: withLanguage() });
    expect(screen.getByText("Головна")).toBeTruthy();
    await preferencesSaved();
    expect(shell.callsOf("save_preferences")).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  it("switches the texts and the page language at once, and saves each switch", async () => {
    const shell = installMockShell();
    render(<Probe />, { wrapper: withLanguage("ru") });

    for (const [locale, home] of [["en", "Home"], ["uk", "Головна"], ["ru", "Главная"]] as const) {
      act(() => screen.getByRole("button", { name: locale }).click());
      expect(screen.getByText(home)).toBeTruthy();
      expect(document.documentElement.lang).toBe(locale);
    }
    await preferencesSaved();
    expect(shell.callsOf("save_preferences")).toEqual([
      { patch: { locale: "en" } },
      { patch: { locale: "uk" } },
      { patch: { locale: "ru" } },
    ]);
    expect(localStorage.getItem("corvane.locale")).toBe("ru");
  });

  it("is required by useLanguage", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useLanguage())).toThrow("LanguageProvider is missing");
  });
});

describe("phase labels", () => {
  it.each([
    ["en", ["Queued", "Downloading", "Installing", "Installed", "Failed", "Verifying"], ["Queued", "Downloading", "Installing", "Installed", "Failed", "Verifying"]],
    ["ru", ["Queued", "Downloading", "Installed", "Failed", "Verifying"], ["В очереди", "Скачиваем", "Установлено", "Ошибка", "Verifying"]],
    ["uk", ["Installing", "Installed", "constructor"], ["Встановлюємо", "Встановлено", "constructor"]],
  ] as const)("reads install phases in %s, and passes unknown ones through", (locale, phases, labels) => {
    const { result } = renderHook(() => usePhaseLabel(), { wrapper: withLanguage(locale) });
    expect(phases.map(result.current)).toEqual(labels);
  });
});
