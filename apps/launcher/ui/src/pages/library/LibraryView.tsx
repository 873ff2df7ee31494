// Placeholder until the page is built: the workspace frame shows its header and an empty state.
import { Library } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useLanguage } from "../../stores/language";

export function LibraryView() {
  const { t } = useLanguage();
  return (
    <section>
      <PageHeader title={t("library")} />
      <EmptyState icon={<Library size={22} />} title={t("library")} />
    </section>
  );
}
