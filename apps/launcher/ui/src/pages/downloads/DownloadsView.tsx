// Placeholder until the page is built: the workspace frame shows its header and an empty state.
import { Download } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useLanguage } from "../../stores/language";

export function DownloadsView() {
  const { t } = useLanguage();
  return (
    <section>
      <PageHeader title={t("downloads")} />
      <EmptyState icon={<Download size={22} />} title={t("downloads")} />
    </section>
  );
}
