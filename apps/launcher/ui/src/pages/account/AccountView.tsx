// Placeholder until the page is built: the workspace frame shows its header and an empty state.
import { UserRound } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useLanguage } from "../../stores/language";

export function AccountView(_props: { onCheckUpdates: () => void }) {
  const { t } = useLanguage();
  return (
    <section>
      <PageHeader title={t("account")} />
      <EmptyState icon={<UserRound size={22} />} title={t("account")} />
    </section>
  );
}
