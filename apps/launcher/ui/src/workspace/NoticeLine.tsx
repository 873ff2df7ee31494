import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

export function NoticeLine() {
  const { t } = useLanguage();
  const { notice } = useLauncher();
  if (notice === "") return null;
  return (
    <p role="status" className="notice-line mt-0 mb-4 text-[13px] font-medium text-primary">
      {t(notice)}
    </p>
  );
}
