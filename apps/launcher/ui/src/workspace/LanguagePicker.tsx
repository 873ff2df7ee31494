import { ChevronDown, Earth } from "lucide-react";
import { useSquircle } from "../hooks/useSquircle";
import { type Locale, isLocale, languageNames, locales } from "../lib/i18n/locale";
import { useLanguage } from "../stores/language";

export function LanguagePicker() {
  const { locale, setLocale, t } = useLanguage();
  const squircle = useSquircle("control");
  return (
    // A press on the picker opens its menu; it must never start a window drag.
    <label ref={squircle} className="language-picker control" title={t("language")} data-no-drag="">
      <Earth size={15} aria-hidden="true" />
      <span aria-hidden="true">{languageNames[locale]}</span>
      <select
        aria-label={t("language")}
        value={locale}
        onChange={(event) => {
          if (isLocale(event.target.value)) setLocale(event.target.value);
        }}
      >
        {locales.map((option: Locale) => (
          <option key={option} value={option}>
            {languageNames[option]}
          </option>
        ))}
      </select>
      <ChevronDown size={12} aria-hidden="true" />
    </label>
  );
}
