import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { type DictionaryKey, translate } from "../lib/i18n/dictionary";
import { type Locale, browserLocale } from "../lib/i18n/locale";
import { savePreferences } from "../lib/preferences";

export interface LanguageValue {
  locale: Locale;
  /** Switches the interface language and saves the choice. */
  setLocale: (locale: Locale) => void;
  t: (key: DictionaryKey) => string;
}

const LanguageContext = createContext<LanguageValue | null>(null);

export interface LanguageProviderProps {
  /** The saved language; without one the browser's languages decide, and nothing is saved. */
  initialLocale?: Locale | undefined;
  children?: ReactNode;
}

export function LanguageProvider({ initialLocale, children }: LanguageProviderProps) {
  const [locale, setCurrentLocale] = useState<Locale>(() => initialLocale ?? browserLocale());

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback((next: Locale) => {
    setCurrentLocale(next);
    savePreferences({ locale: next });
  }, []);

  const t = useCallback((key: DictionaryKey) => translate(locale, key), [locale]);

  const value = useMemo(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageValue {
  const value = useContext(LanguageContext);
  if (!value) {
    throw new Error("LanguageProvider is missing");
  }
  return value;
}
