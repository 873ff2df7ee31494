import { useRef } from "react";
import { useLauncher } from "../stores/launcher";
import { AccountRail } from "./AccountRail";
import { CurrentPage } from "./CurrentPage";
import { ErrorBanner } from "./ErrorBanner";
import { NavigationRail } from "./NavigationRail";
import { NoticeLine } from "./NoticeLine";
import { PageSwitch } from "./PageSwitch";
import { WorkspaceToolbar } from "./WorkspaceToolbar";

export interface WorkspaceProps {
  /** The manual update check, for the right rail and the Account page. */
  onCheckUpdates: () => void;
}

export function Workspace({ onCheckUpdates }: WorkspaceProps) {
  const { id, view } = useLauncher();
  const content = useRef<HTMLElement>(null);
  return (
    <div className="workspace content-reveal">
      <NavigationRail />
      <div className="workspace-main">
        <WorkspaceToolbar />
        <main ref={content} className="content scrollbar-thin">
          <ErrorBanner />
          <NoticeLine />
          <PageSwitch screen={id !== "" ? `game:${id}` : view} scroll={content}>
            <CurrentPage onCheckUpdates={onCheckUpdates} />
          </PageSwitch>
        </main>
      </div>
      <AccountRail onCheckUpdates={onCheckUpdates} />
    </div>
  );
}
