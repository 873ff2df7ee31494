import { ArrowLeft, RotateCw, Search, X } from "lucide-react";
import { type KeyboardEvent, useRef } from "react";
import { Button } from "../components/Button";
import { IconButton } from "../components/IconButton";
import { useSquircle } from "../hooks/useSquircle";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

export const searchMaxLength = 80;

/** The toolbar's search field; the input guards move focus here for mod + K and mod + F. */
export const searchFieldId = "workspace-search";

function Leading() {
  const { t } = useLanguage();
  const { id, view, user, navigate } = useLauncher();
  if (id !== "") {
    return (
      <Button onClick={() => navigate(view)}>
        <ArrowLeft size={16} aria-hidden="true" />
        {t("back")}
      </Button>
    );
  }
  if (view !== "home") return null;
  return (
    <h1 className="workspace-greeting">
      {t("welcome")} <b>{user?.name}</b>
    </h1>
  );
}

function SearchField() {
  const { t } = useLanguage();
  const { query, search } = useLauncher();
  const input = useRef<HTMLInputElement>(null);
  const squircle = useSquircle("control");

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Escape") return;
    search("");
    event.currentTarget.blur();
  };

  return (
    <div ref={squircle} className="search-field">
      <Search size={16} aria-hidden="true" />
      <input
        ref={input}
        id={searchFieldId}
        type="text"
        aria-label={t("search")}
        placeholder={t("search")}
        value={query}
        maxLength={searchMaxLength}
        autoComplete="off"
        autoCorrect="off"
        spellCheck={false}
        onChange={(event) => search(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {query !== "" && (
        <button
          type="button"
          className="search-clear"
          title={t("clear")}
          aria-label={t("clear")}
          onClick={() => {
            search("");
            input.current?.focus();
          }}
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

export function WorkspaceToolbar() {
  const { t } = useLanguage();
  const { id, reload } = useLauncher();
  return (
    <header className="workspace-toolbar" data-game-toolbar={id !== "" ? "" : undefined}>
      <Leading />
      <div className="search-controls">
        <SearchField />
        <IconButton label={t("refresh")} onClick={reload}>
          <RotateCw size={15} aria-hidden="true" />
        </IconButton>
      </div>
    </header>
  );
}
