import { ArrowDownToLine, Check, CloudDownload, LoaderCircle, PackageCheck } from "lucide-react";
import { Button } from "../../components/Button";
import { ProgressBar } from "../../components/ProgressBar";
import type { DictionaryKey } from "../../lib/i18n/dictionary";
import { formatUpdateProgress } from "../../lib/i18n/formats";
import { useLanguage } from "../../stores/language";
import { FailureDetails } from "../FailureDetails";
import { compactScreenClass } from "../compactScreen";
import { type LauncherUpdater, type UpdaterPhase, type UpdaterScreenState, busyPhases } from "./useLauncherUpdater";

const phaseTitles: Record<UpdaterPhase, DictionaryKey> = {
  checking: "checkingUpdate",
  current: "updateCurrent",
  unconfigured: "updateUnconfigured",
  available: "updateAvailable",
  downloading: "updateDownloading",
  installing: "updateInstalling",
  restarting: "updateRestarting",
  error: "updateError",
};

function PhaseMark({ phase }: { phase: UpdaterPhase }) {
  const icon = { size: 36, strokeWidth: 1.6, "aria-hidden": true } as const;
  return (
    <div className="grid size-20 place-items-center rounded-[22px] bg-surface text-primary">
      {busyPhases.has(phase) ? (
        <LoaderCircle {...icon} className="animate-spin" />
      ) : phase === "current" ? (
        <PackageCheck {...icon} />
      ) : (
        <CloudDownload {...icon} />
      )}
    </div>
  );
}

function DownloadProgress({ received, total }: { received: number; total: number | null }) {
  const { locale, t } = useLanguage();
  const text = formatUpdateProgress(locale, received, total);
  if (text === undefined) return null;
  return (
    <div className="mt-5 w-full max-w-[252px] text-xs text-muted-foreground tabular-nums">
      {total !== null && total > 0 && (
        <ProgressBar tone="accent" label={t("updateDownloading")} value={Math.min(100, (received / total) * 100)} />
      )}
      <p className="mt-2">{text}</p>
    </div>
  );
}

function ReleaseNotes({ notes }: { notes: string }) {
  const { t } = useLanguage();
  return (
    <>
      {notes !== "" && (
        <div className="scrollbar-thin mt-4 max-h-[76px] w-full overflow-y-auto rounded-xl bg-card px-3 py-2 text-left text-xs leading-relaxed whitespace-pre-line text-muted-foreground">
          {notes}
        </div>
      )}
      <p className="mt-3 text-xs text-muted-foreground">{t("updateWillRestart")}</p>
    </>
  );
}

function Actions({ updater, screen }: { updater: LauncherUpdater; screen: UpdaterScreenState }) {
  const { t } = useLanguage();
  const retry = () => {
    if (screen.phase === "error" && screen.release) updater.install(screen.release);
    else updater.check();
  };
  return (
    <div className="mt-6 flex flex-wrap justify-center gap-2">
      {screen.phase === "available" && (
        <Button primary onClick={() => updater.install(screen.release)}>
          <ArrowDownToLine size={16} aria-hidden="true" />
          {t("installUpdate")}
        </Button>
      )}
      {screen.phase === "error" && (
        <Button primary onClick={retry}>
          {t("retry")}
        </Button>
      )}
      <Button onClick={updater.dismiss}>
        {screen.phase === "current" && <Check size={16} aria-hidden="true" />}
        {t(screen.phase === "available" ? "updateLater" : "updateContinue")}
      </Button>
    </div>
  );
}

/**
 * The updater's title for screen readers. The root keeps it mounted while the
 * screens change, since a status region inserted together with its first
 * text is usually not announced.
 */
export function UpdaterAnnouncement({ screen }: { screen: UpdaterScreenState | null }) {
  const { t } = useLanguage();
  return (
    <p role="status" className="sr-only">
      {screen && t(phaseTitles[screen.phase])}
    </p>
  );
}

export interface UpdaterScreenProps {
  updater: LauncherUpdater;
}

export function UpdaterScreen({ updater }: UpdaterScreenProps) {
  const { t } = useLanguage();
  const { screen } = updater;
  if (screen === null) return null;
  const release = "release" in screen ? screen.release : undefined;

  return (
    <main className={compactScreenClass}>
      <PhaseMark phase={screen.phase} />
      <h1 className="mt-5 text-[24px] leading-tight font-semibold tracking-tight">
        {t(phaseTitles[screen.phase])}
      </h1>
      {release && (
        <p className="mt-1.5 text-[13px] text-muted-foreground tabular-nums">
          {release.currentVersion} → {release.version}
        </p>
      )}
      {screen.phase === "available" && <ReleaseNotes notes={screen.release.notes} />}
      {screen.phase === "unconfigured" && (
        <p className="mt-2 text-[13px] text-muted-foreground">{t("updateUnconfiguredHint")}</p>
      )}
      {screen.phase === "downloading" && <DownloadProgress received={screen.received} total={screen.total} />}
      {screen.phase === "error" && (
        <FailureDetails className="mt-3 w-full" summary={t("technicalDetails")} text={screen.detail} />
      )}
      {!busyPhases.has(screen.phase) && <Actions updater={updater} screen={screen} />}
    </main>
  );
}
