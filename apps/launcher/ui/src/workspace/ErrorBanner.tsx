import { Button } from "../components/Button";
import { useSquircle } from "../hooks/useSquircle";
import { FailureDetails } from "../screens/FailureDetails";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

export function ErrorBanner() {
  const { t } = useLanguage();
  const { error, reload } = useLauncher();
  const squircle = useSquircle("panel");
  if (error === "") return null;
  return (
    <div ref={squircle} role="alert" className="error-banner panel mb-4 flex items-start gap-4 p-4 text-sm">
      <div className="min-w-0 flex-1">
        <p className="m-0 font-semibold text-red-200">{t("operationFailed")}</p>
        <FailureDetails className="mt-1" summary={t("technicalDetails")} text={error} />
      </div>
      <Button onClick={reload}>{t("retry")}</Button>
    </div>
  );
}
