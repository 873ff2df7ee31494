// Shared by the tests of the root, the screens and the frame: the two
// providers around a tree, and a way to wait on the real event loop.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import type { Locale } from "../lib/i18n/locale";
import { LanguageProvider } from "../stores/language";
import { LauncherProvider } from "../stores/launcher";

export function withProviders(children: ReactNode, locale: Locale = "en") {
  return (
    <LanguageProvider initialLocale={locale}>
      <LauncherProvider initialSoundsOn={false}>{children}</LauncherProvider>
    </LanguageProvider>
  );
}

export function renderWithProviders(ui: ReactNode, locale: Locale = "en") {
  const view = render(withProviders(ui, locale));
  return { ...view, rerenderWith: (next: ReactNode) => view.rerender(withProviders(next, locale)) };
}

/** Lets every call, answer and render that is due run, as the page's event loop would. */
export async function settle(turns = 10) {
  for (let turn = 0; turn < turns; turn++) {
    await act(() => new Promise((resume) => setTimeout(resume, 0)));
  }
}

/** A stand-in for the reduced-motion media query, which jsdom lacks. */
export function stubReducedMotion(reduced: boolean) {
  window.matchMedia = (query: string) =>
    ({
      media: query,
      matches: reduced && query.includes("prefers-reduced-motion"),
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
    }) as unknown as MediaQueryList;
}
