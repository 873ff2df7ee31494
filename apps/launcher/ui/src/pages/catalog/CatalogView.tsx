import "./catalog.css";
import "../pages.css";
import { SearchX } from "lucide-react";
import { Button } from "../../components/Button";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { useSquircle } from "../../hooks/useSquircle";
import type { CatalogSort } from "../../lib/commands";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { FailureDetails } from "../../screens/FailureDetails";
import { GameGrid } from "./GameGrid";
import { HomeFeed } from "./HomeFeed";
import { type CatalogPageState, lastCatalogPage, useCatalogPage } from "./useCatalogPage";

const sortOptions = [
  ["new", "newGames"],
  ["popular", "mostPopular"],
  ["top", "topRated"],
] as const;

/** Home (`home`) or Discover: one catalogue page, as a feed or as a sortable, paged grid. */
export function CatalogView({ home }: { home: boolean }) {
  const { query, version } = useLauncher();
  const { locale, t } = useLanguage();
  const catalog = useCatalogPage(query, version, locale);

  if (catalog.failure) {
    return (
      <div className="catalog-failure">
        <EmptyState
          icon={<SearchX size={22} />}
          title={t("catalogUnavailable")}
          action={
            <>
              <Button onClick={catalog.retry}>{t("retry")}</Button>
              <FailureDetails summary={t("technicalDetails")} text={catalog.failure} className="text-start" />
            </>
          }
        />
      </div>
    );
  }
  if (home && catalog.items.length > 0 && !catalog.loading) {
    return <HomeFeed games={catalog.items} />;
  }
  return (
    <section className="catalog-list">
      {!home && (
        <PageHeader title={t(query ? "searchResults" : "discover")}>
          <SortSelect sort={catalog.sort} onChange={catalog.setSort} />
        </PageHeader>
      )}
      {catalog.loading ? (
        <p role="status" className="page-status">
          {t("loadingCatalog")}
        </p>
      ) : catalog.items.length > 0 ? (
        <GameGrid games={catalog.items} />
      ) : (
        <EmptyState icon={<SearchX size={22} />} title={t("noGames")} body={t(query ? "trySearch" : "emptyCatalog")} />
      )}
      {pagerState(catalog.page, catalog.hasMore, catalog.loading).shown && <Pager catalog={catalog} />}
    </section>
  );
}

function SortSelect({ sort, onChange }: { sort: CatalogSort; onChange: (sort: CatalogSort) => void }) {
  const { t } = useLanguage();
  const squircle = useSquircle("control");
  return (
    <select
      ref={squircle}
      className="secondary catalog-sort"
      aria-label={t("sort")}
      value={sort}
      onChange={(event) => onChange(event.target.value as CatalogSort)}
    >
      {sortOptions.map(([value, key]) => (
        <option key={value} value={value}>
          {t(key)}
        </option>
      ))}
    </select>
  );
}

/** Whether the pager shows, and which of its buttons lead anywhere. */
export function pagerState(page: number, hasMore: boolean, loading: boolean) {
  return {
    shown: !loading && (hasMore || page > 1),
    previous: page > 1,
    next: hasMore && page < lastCatalogPage,
  };
}

function Pager({ catalog }: { catalog: CatalogPageState }) {
  const { t } = useLanguage();
  const { page, hasMore, setPage } = catalog;
  const pager = pagerState(page, hasMore, false);
  return (
    <nav className="catalog-pager" aria-label={t("page")}>
      <Button disabled={!pager.previous} onClick={() => setPage(page - 1)}>
        {t("previous")}
      </Button>
      <span className="catalog-page-number">
        {t("page")} {page}
      </span>
      <Button disabled={!pager.next} onClick={() => setPage(page + 1)}>
        {t("next")}
      </Button>
    </nav>
  );
}
