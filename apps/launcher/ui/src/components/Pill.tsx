import type { ReactNode } from "react";
import { cn } from "../lib/cn";

export interface PillProps {
  children?: ReactNode;
  /** Utilities here override the pill's own size, colour and type. */
  className?: string;
}

export function Pill({ children, className }: PillProps) {
  return <span className={cn("pill", className)}>{children}</span>;
}
