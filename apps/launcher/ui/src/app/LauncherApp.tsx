import { StartupScreen } from "../screens/startup/StartupScreen";

export function LauncherApp() {
  return (
    <div className="launcher-window">
      {/* Holds the title bar's place so the screen lines up with the static copy. */}
      <div className="title-bar" />
      <StartupScreen status="" />
    </div>
  );
}
