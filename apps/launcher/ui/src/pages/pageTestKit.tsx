// Renders a page inside the real language and launcher providers over the
// shared shell mock, and hands the test the live store.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { expect } from "vitest";
import type { Locale } from "../lib/i18n/locale";
import { LanguageProvider } from "../stores/language";
import { type LauncherValue, LauncherProvider, useLauncher } from "../stores/launcher";
import { type Answer, type MockShell, installMockShell } from "../test-support/mockShell";
import { user } from "../test-support/fixtures";
import { played } from "./soundStandIn";

export const signedInAnswers: Record<string, Answer> = {
  session: user(),
  library: [],
  installed: [],
};

export interface RenderedPage {
  shell: MockShell;
  store: () => LauncherValue;
  container: HTMLElement;
}

/** Waits on the real event loop for a condition; the wait is bounded by turns, never by time. */
export async function until(condition: () => boolean, turns = 200) {
  for (let turn = 0; turn < turns && !condition(); turn++) {
    await act(() => new Promise((resume) => setTimeout(resume, 0)));
  }
  expect(condition()).toBe(true);
}

export async function renderPage(
  page: ReactNode,
  { answers = {}, locale = "en" }: { answers?: Record<string, Answer>; locale?: Locale } = {},
): Promise<RenderedPage> {
  const shell = installMockShell({ answers: { ...signedInAnswers, ...answers } });
  const live: { store?: LauncherValue } = {};
  function Probe() {
    live.store = useLauncher();
    return null;
  }
  const { container } = render(
    <LanguageProvider initialLocale={locale}>
      <LauncherProvider>
        <Probe />
        {page}
      </LauncherProvider>
    </LanguageProvider>,
  );
  const store = () => live.store!;
  await until(() => store().sessionReady && store().platform !== "");
  played.length = 0;
  return { shell, store, container };
}
