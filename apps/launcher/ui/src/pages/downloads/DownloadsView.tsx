import "./downloads.css";
import { Download } from "lucide-react";
import { CoverImage } from "../../components/CoverImage";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { ProgressBar } from "../../components/ProgressBar";
import { usePhaseLabel } from "../../hooks/usePhaseLabel";
import { useSquircle } from "../../hooks/useSquircle";
import { formatInstallProgress } from "../../lib/i18n/formats";
import { type InstallJob, useLauncher } from "../../stores/launcher";
import { useLanguage } from "../../stores/language";
import { FailureDetails } from "../../screens/FailureDetails";
import { jobPercent } from "../gameState";

export function DownloadsView() {
  const { jobs } = useLauncher();
  const { t } = useLanguage();
  return (
    <section className="downloads-page">
      <PageHeader title={t("downloads")} />
      {jobs.length === 0 ? (
        <EmptyState icon={<Download size={22} />} title={t("emptyQueue")} body={t("emptyQueueText")} />
      ) : (
        <ul className="download-list">
          {jobs.map((job) => (
            <DownloadRow key={job.id} job={job} />
          ))}
        </ul>
      )}
    </section>
  );
}

function DownloadRow({ job }: { job: InstallJob }) {
  const { openGame } = useLauncher();
  const { locale, t } = useLanguage();
  const phaseLabel = usePhaseLabel();
  const squircle = useSquircle("panel");
  const progress = formatInstallProgress(locale, job.received, job.total);
  return (
    <li ref={squircle} className="download-row panel">
      <CoverImage src={job.cover} alt="" className="download-cover" />
      <div className="download-body">
        <button type="button" className="download-title" onClick={() => openGame(job.id)}>
          {job.title}
        </button>
        <p className="download-line">
          <span>{phaseLabel(job.phase)}</span>
          {progress && <span className="download-progress">{progress}</span>}
        </p>
        <ProgressBar tone="accent" label={job.title} value={jobPercent(job)} />
        {job.error && <FailureDetails summary={t("technicalDetails")} text={job.error} className="text-red-200" />}
      </div>
    </li>
  );
}
