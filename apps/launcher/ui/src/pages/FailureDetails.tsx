import { cn } from "../lib/cn";
import { useLanguage } from "../stores/language";

/** A failure's text, folded away under "Details": the text is for whoever reports it, not the heading. */
export function FailureDetails({ text, className }: { text: string; className?: string }) {
  const { t } = useLanguage();
  return (
    <details className={cn("failure-details", className)}>
      <summary>{t("technicalDetails")}</summary>
      <p>{text}</p>
    </details>
  );
}
