import { cn } from "../lib/cn";

export interface ProgressBarProps {
  /** 0 to 100. */
  value: number;
  label: string;
  className?: string;
  tone?: "light" | "accent";
}

export function ProgressBar({ value, label, className, tone = "light" }: ProgressBarProps) {
  const width = Math.min(100, Math.max(0, value));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(value)}
      data-tone={tone}
      className={cn("progress-bar", className)}
    >
      <div className="progress-fill" style={{ width: `${width}%` }} />
    </div>
  );
}
