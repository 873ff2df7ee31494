import { useCallback } from "react";
import type { DictionaryKey } from "../lib/i18n/dictionary";
import { useLanguage } from "../stores/language";

const phaseKeys: Record<string, DictionaryKey> = {
  Queued: "queued",
  Downloading: "downloading",
  Installing: "installing",
  Installed: "installed",
  Failed: "failed",
};

/** Install phases in the interface language; a phase the interface does not know shows as sent. */
export function usePhaseLabel(): (phase: string) => string {
  const { t } = useLanguage();
  return useCallback((phase: string) => {
    const key = Object.hasOwn(phaseKeys, phase) ? phaseKeys[phase] : undefined;
    return key ? t(key) : phase;
  }, [t]);
}
