import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type Release, type UpdateProgress, checkLauncherUpdate, installLauncherUpdate } from "../../lib/commands";
import { takeEarlyUpdateCheck } from "../../lib/earlyCalls";
import { errorText } from "../../lib/errorText";
import { createChannel } from "../../lib/native";

/** What the update screen shows; `null` while no update screen is up. */
export type UpdaterScreenState =
  | { phase: "checking"; startup: boolean }
  | { phase: "current" }
  | { phase: "unconfigured" }
  | { phase: "available"; release: Release }
  | { phase: "downloading"; received: number; total: number | null; release: Release }
  | { phase: "installing"; release: Release }
  | { phase: "restarting"; release: Release }
  // `release` is there when an install failed, absent when a check did.
  | { phase: "error"; detail: string; release?: Release };

export type UpdaterPhase = UpdaterScreenState["phase"];

export interface LauncherUpdater {
  screen: UpdaterScreenState | null;
  /** Checks the feed; the start-up check keeps quiet unless an update was found. */
  check: (startup?: boolean) => void;
  install: (release: Release) => void;
  dismiss: () => void;
}

export const busyPhases: ReadonlySet<UpdaterPhase> = new Set(["checking", "downloading", "installing", "restarting"]);

export function useLauncherUpdater(): LauncherUpdater {
  const [screen, setScreen] = useState<UpdaterScreenState | null>({ phase: "checking", startup: true });

  const check = useCallback(async (startup = false) => {
    setScreen({ phase: "checking", startup });
    try {
      const result = await ((startup ? takeEarlyUpdateCheck() : undefined) ?? checkLauncherUpdate());
      if (result.status === "available") {
        setScreen({ phase: "available", release: result });
      } else {
        setScreen(startup ? null : { phase: result.status });
      }
    } catch (failure) {
      setScreen(startup ? null : { phase: "error", detail: errorText(failure) });
    }
  }, []);

  const install = useCallback(async (release: Release) => {
    const events = createChannel<UpdateProgress>((message) => setScreen({ ...message, release }));
    setScreen({ phase: "downloading", received: 0, total: null, release });
    try {
      // On success the native side restarts the launcher and this page goes with it.
      await installLauncherUpdate(events);
    } catch (failure) {
      setScreen({ phase: "error", detail: errorText(failure), release });
    }
  }, []);

  const dismiss = useCallback(() => setScreen(null), []);

  // Once per page, even when a development render mounts the root twice.
  const checkedAtStart = useRef(false);
  useEffect(() => {
    if (checkedAtStart.current) return;
    checkedAtStart.current = true;
    void check(true);
  }, [check]);

  // The workspace wires `check` straight to buttons: only a real `true` marks the start-up check.
  const checkNow = useCallback((startup?: boolean) => void check(startup === true), [check]);
  const installNow = useCallback((release: Release) => void install(release), [install]);
  return useMemo(
    () => ({ screen, check: checkNow, install: installNow, dismiss }),
    [screen, checkNow, installNow, dismiss],
  );
}
