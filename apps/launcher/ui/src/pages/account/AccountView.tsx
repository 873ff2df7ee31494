import "./account.css";
import { LogOut, RefreshCw } from "lucide-react";
import { Button } from "../../components/Button";
import { PageHeader } from "../../components/PageHeader";
import { ProfileAvatar } from "../../components/ProfileAvatar";
import { useSquircle } from "../../hooks/useSquircle";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";

export function AccountView({ onCheckUpdates }: { onCheckUpdates: () => void }) {
  const { user, pending, logout } = useLauncher();
  const { t } = useLanguage();
  const squircle = useSquircle("panel");
  return (
    <section className="account-page">
      <PageHeader title={t("account")} />
      <div ref={squircle} className="account-panel panel">
        <div className="account-profile">
          <ProfileAvatar user={user} className="size-16 text-[18px]" />
          <div className="account-names">
            <h2 className="account-name">{user?.name}</h2>
            <p className="account-email">{user?.email}</p>
          </div>
        </div>
        <div className="account-actions">
          <Button onClick={() => onCheckUpdates()}>
            <RefreshCw size={15} aria-hidden="true" /> {t("checkUpdates")}
          </Button>
          <Button disabled={pending} onClick={() => void logout()}>
            <LogOut size={15} aria-hidden="true" /> {t("signOut")}
          </Button>
        </div>
      </div>
    </section>
  );
}
