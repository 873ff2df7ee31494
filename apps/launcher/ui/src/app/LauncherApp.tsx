import { SignInScreen } from "../screens/sign-in/SignInScreen";
import { StartupAnnouncement, StartupScreen } from "../screens/startup/StartupScreen";
import { UpdaterAnnouncement, UpdaterScreen } from "../screens/updater/UpdaterScreen";
import { useLauncherUpdater } from "../screens/updater/useLauncherUpdater";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";
import { SoundToggle } from "../workspace/SoundToggle";
import { TitleBar } from "../workspace/TitleBar";
import { Workspace } from "../workspace/Workspace";
import { useInputGuards } from "../workspace/useInputGuards";
import { startupStatus } from "./startupStatus";
import { useWindowLayout } from "./useWindowLayout";

export function LauncherApp() {
  const { t } = useLanguage();
  const { user, sessionReady, setError } = useLauncher();
  const updater = useLauncherUpdater();
  const { screen } = updater;
  useInputGuards();

  const wantedExpanded = user !== null && screen === null;
  const applied = useWindowLayout(wantedExpanded, setError);
  const workspaceShown = wantedExpanded && applied === true;
  const status = startupStatus({ screen, sessionReady, wantedExpanded, applied });
  const manualCheck = screen?.phase === "checking" && !screen.startup;
  const updaterShown = !workspaceShown && status === null && screen !== null;

  return (
    <div className="launcher-window" data-workspace={workspaceShown ? "" : undefined}>
      <TitleBar compact={!workspaceShown} trailing={<SoundToggle />} />
      {workspaceShown ? (
        <Workspace onCheckUpdates={updater.check} />
      ) : status !== null ? (
        <StartupScreen status={t(status)} showJoke={!manualCheck} />
      ) : screen !== null ? (
        <UpdaterScreen updater={updater} />
      ) : (
        <SignInScreen />
      )}
      <StartupAnnouncement status={status === null ? "" : t(status)} />
      <UpdaterAnnouncement screen={updaterShown ? screen : null} />
    </div>
  );
}
