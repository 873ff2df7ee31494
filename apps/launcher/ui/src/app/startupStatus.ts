import type { UpdaterScreenState } from "../screens/updater/useLauncherUpdater";

export type StartupStatus = "checkingUpdate" | "restoringSession" | "openingLauncher";

export interface StartupFacts {
  screen: UpdaterScreenState | null;
  sessionReady: boolean;
  wantedExpanded: boolean;
  /** Undefined while the newest layout call is unsettled. */
  applied: boolean | undefined;
}

/** The dictionary key of what the start-up screen says, or null when it is not the screen to show. */
export function startupStatus({ screen, sessionReady, wantedExpanded, applied }: StartupFacts): StartupStatus | null {
  const workspaceShown = wantedExpanded && applied === true;
  if (screen?.phase === "checking") return "checkingUpdate";
  if (screen === null && !workspaceShown && !sessionReady) return "restoringSession";
  if (wantedExpanded && applied !== true) return "openingLauncher";
  return null;
}
