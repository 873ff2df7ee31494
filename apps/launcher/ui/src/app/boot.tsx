import { type ReactNode, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { prefetchHomeCatalog } from "../lib/earlyCalls";
import { browserLocale } from "../lib/i18n/locale";
import { loadPreferences } from "../lib/preferences";
import { LanguageProvider } from "../stores/language";
import { LauncherProvider } from "../stores/launcher";

/**
 * Renders `app` into `container` once the preferences are known, so the
 * first frame is already in the right language. Until then the container
 * keeps the static start-up copy of index.html, which the first render replaces.
 */
export async function bootInterface(container: HTMLElement, app: ReactNode): Promise<void> {
  const preferences = await loadPreferences();
  prefetchHomeCatalog(preferences.locale ?? browserLocale());
  createRoot(container).render(
    <StrictMode>
      <LanguageProvider initialLocale={preferences.locale}>
        <LauncherProvider initialSoundsOn={preferences.soundsOn ?? true}>{app}</LauncherProvider>
      </LanguageProvider>
    </StrictMode>,
  );
}
