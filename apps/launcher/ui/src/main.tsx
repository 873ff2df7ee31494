import "./styles/index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LauncherApp } from "./app/LauncherApp";
import { loadPreferences } from "./lib/preferences";
import { LanguageProvider } from "./stores/language";
import { LauncherProvider } from "./stores/launcher";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

// Nothing renders before the preferences are known, so the first frame is
// already in the right language; until then index.html shows its static
// start-up copy, which the first render replaces.
void loadPreferences().then((preferences) => {
  createRoot(container).render(
    <StrictMode>
      <LanguageProvider initialLocale={preferences.locale}>
        <LauncherProvider initialSoundsOn={preferences.soundsOn ?? true}>
          <LauncherApp />
        </LauncherProvider>
      </LanguageProvider>
    </StrictMode>,
  );
});
