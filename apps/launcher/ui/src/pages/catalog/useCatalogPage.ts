import { useCallback, useEffect, useState } from "react";
import { type GameCard, cardFromCatalogItem } from "../../lib/cards";
import { type CatalogSort, loadCatalog } from "../../lib/commands";
import { takeEarlyCatalog } from "../../lib/earlyCalls";
import { errorText } from "../../lib/errorText";
import type { Locale } from "../../lib/i18n/locale";

/** A typed query waits this long without further typing before it is sent. */
export const catalogDebounceMs = 160;
export const lastCatalogPage = 500;

export interface CatalogPageState {
  sort: CatalogSort;
  /** The page shown: the chosen one while the query is the one it was chosen for, else 1. */
  page: number;
  items: GameCard[];
  hasMore: boolean;
  loading: boolean;
  /** The failure text; empty when the last request succeeded. */
  failure: string;
  setSort: (sort: CatalogSort) => void;
  setPage: (page: number) => void;
  retry: () => void;
}

/**
 * One page of the catalogue for the query as typed. The chosen page belongs
 * to the query it was chosen for, so a new query starts at page 1, and going
 * back to the old query (clearing a search) does not bring its page back
 * either: the pair is replaced whenever the query changes.
 */
export function useCatalogPage(query: string, version: number, locale: Locale): CatalogPageState {
  const [sort, setSortState] = useState<CatalogSort>("new");
  const [position, setPosition] = useState({ query, page: 1 });
  if (position.query !== query) {
    setPosition({ query, page: 1 });
  }
  const [items, setItems] = useState<GameCard[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState("");
  const [retries, setRetries] = useState(0);

  const page = position.query === query ? position.page : 1;

  useEffect(() => {
    setLoading(true);
    setFailure("");
    // Superseded requests are not aborted; their answers are dropped, so
    // results never arrive out of order.
    let stale = false;
    const timer = window.setTimeout(
      () => {
        (takeEarlyCatalog(query, page, sort, locale) ?? loadCatalog(query, page, sort, locale)).then(
          (answer) => {
            if (stale) return;
            setItems(answer.items.map(cardFromCatalogItem));
            setHasMore(answer.hasMore);
            setLoading(false);
          },
          (error: unknown) => {
            if (stale) return;
            setFailure(errorText(error));
            setLoading(false);
          },
        );
      },
      query === "" ? 0 : catalogDebounceMs,
    );
    return () => {
      stale = true;
      window.clearTimeout(timer);
    };
  }, [query, page, sort, version, retries, locale]);

  const setSort = useCallback(
    (next: CatalogSort) => {
      setSortState(next);
      setPosition({ query, page: 1 });
    },
    [query],
  );
  const setPage = useCallback((next: number) => setPosition({ query, page: next }), [query]);
  const retry = useCallback(() => setRetries((count) => count + 1), []);

  return { sort, page, items, hasMore, loading, failure, setSort, setPage, retry };
}
