import { cn } from "../lib/cn";

export interface FailureDetailsProps {
  summary: string;
  /** The failure text as the native side or the page gave it. */
  text: string;
  className?: string;
}

/** A failure text folded away under a fixed heading, never shown as the heading itself. */
export function FailureDetails({ summary, text, className }: FailureDetailsProps) {
  return (
    <details className={cn("failure-details text-xs text-muted-foreground", className)}>
      <summary className="cursor-pointer rounded-md">{summary}</summary>
      <p className="mt-1.5 whitespace-pre-wrap break-words">{text}</p>
    </details>
  );
}
