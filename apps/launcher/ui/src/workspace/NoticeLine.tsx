import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

// The line stays mounted, empty and without room, between notices: a status
// region inserted together with its first text is usually not announced.
export function NoticeLine() {
  const { t } = useLanguage();
  const { notice } = useLauncher();
  return (
    <p role="status" className="notice-line mt-0 mb-4 text-[13px] font-medium text-primary empty:mb-0">
      {notice !== "" && t(notice)}
    </p>
  );
}
