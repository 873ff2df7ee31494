// Placeholder until the page is built: the workspace frame shows its header and an empty state.
import { Compass } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useLanguage } from "../../stores/language";

export function CatalogView({ home }: { home: boolean }) {
  const { t } = useLanguage();
  return (
    <section>
      <PageHeader title={t(home ? "home" : "discover")} />
      <EmptyState icon={<Compass size={22} />} title={t(home ? "home" : "discover")} />
    </section>
  );
}
