import type { ReactNode } from "react";
import { dragRegion, inShell } from "../lib/native";
import { LanguagePicker } from "./LanguagePicker";
import { WindowButtons } from "./WindowButtons";
import { isMac } from "./platform";

export interface TitleBarProps {
  /** Placed after the language picker. */
  trailing?: ReactNode;
  compact?: boolean;
}

export function TitleBar({ trailing, compact = false }: TitleBarProps) {
  // A plain browser has no window of ours to close or minimise.
  const buttons = inShell();
  return (
    <header className="title-bar" data-compact={compact ? "" : undefined} {...dragRegion}>
      {buttons && isMac && <WindowButtons mac />}
      <div className="title-center" {...dragRegion} />
      <LanguagePicker />
      {trailing}
      {buttons && !isMac && <WindowButtons mac={false} />}
    </header>
  );
}
