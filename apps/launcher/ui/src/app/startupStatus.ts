import type { UpdaterScreenState } from "../screens/updater/useLauncherUpdater";

export type StartupStatus = "checkingUpdate" | "restoringSession" | "openingLauncher";

export interface StartupFacts {
  screen: UpdaterScreenState | null;
  sessionReady: boolean;
  wantedExpanded: boolean;
  applied: boolean;
}

/** The dictionary key of what the start-up screen says, or null when it is not the screen to show. */
export function startupStatus({ screen, sessionReady, wantedExpanded, applied }: StartupFacts): StartupStatus | null {
  const workspaceShown = wantedExpanded && applied;
  if (screen?.phase === "checking") return "checkingUpdate";
  if (screen === null && !workspaceShown && !sessionReady) return "restoringSession";
  if (wantedExpanded && !applied) return "openingLauncher";
  return null;
}
