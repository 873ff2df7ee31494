// The answers that decide the first screens are asked for while the page is
// still booting, instead of after its first frame has been painted; the store,
// the updater and the first catalogue page take them over when they mount.
// Each answer is handed out once: every later call asks the native side anew.
import { cardFromCatalogItem } from "./cards";
import { type CatalogSort, type CheckResult, type User, checkLauncherUpdate, getSession, loadCatalog } from "./commands";
import type { Locale } from "./i18n/locale";
import type { CatalogPage } from "./schemas";

/** Home's featured game and the picks beside it, whose pictures fill its first screen. */
const homeLeadingGames = 4;

/** Older than this, a prefetched catalogue page is asked for again. */
export const earlyCatalogFreshMs = 10_000;

interface EarlyCatalog {
  locale: Locale;
  startedAt: number;
  answer: Promise<CatalogPage | null>;
}

let session: Promise<User | null> | undefined;
let updateCheck: Promise<CheckResult> | undefined;
let homeCatalog: EarlyCatalog | undefined;

// A call nobody takes over must not surface as an unhandled rejection; the
// one who takes it sees the failure all the same.
function quietly<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => {});
  return promise;
}

/** Asks for the session and the start-up update check at once. */
export function startEarlyCalls(): void {
  session = quietly(getSession());
  updateCheck = quietly(checkLauncherUpdate());
}

// The pictures start loading while the window still grows, so Home finds them
// in the page's cache instead of asking for them after its first render.
function warmHomePictures(page: CatalogPage): void {
  const [featured, ...picks] = page.items.slice(0, homeLeadingGames).map(cardFromCatalogItem);
  if (!featured) return;
  for (const address of [featured.hero ?? featured.cover, ...picks.map((game) => game.cover)]) {
    new Image().src = address;
  }
}

/**
 * Once the language is known, asks for the first page of Home for a player
 * the early session call finds signed in. Without early calls it does nothing.
 */
export function prefetchHomeCatalog(locale: Locale): void {
  if (!session) return;
  const answer = session.then(
    async (user) => {
      if (user === null) return null;
      const page = await loadCatalog("", 1, "new", locale);
      warmHomePictures(page);
      return page;
    },
    // The store shows a failed session; Home, if it comes, asks for its page itself.
    () => null,
  );
  homeCatalog = { locale, startedAt: Date.now(), answer: quietly(answer) };
}

export function takeEarlySession(): Promise<User | null> | undefined {
  const taken = session;
  session = undefined;
  return taken;
}

export function takeEarlyUpdateCheck(): Promise<CheckResult> | undefined {
  const taken = updateCheck;
  updateCheck = undefined;
  return taken;
}

/**
 * The prefetched page when it answers exactly this request and is fresh;
 * undefined otherwise. A prefetch that found nobody signed in is asked for
 * now; a failed one is the page's failure, since the page never retries on
 * its own.
 */
export function takeEarlyCatalog(query: string, page: number, sort: CatalogSort, locale: Locale): Promise<CatalogPage> | undefined {
  const early = homeCatalog;
  homeCatalog = undefined;
  if (!early || query !== "" || page !== 1 || sort !== "new" || locale !== early.locale) return undefined;
  if (Date.now() - early.startedAt > earlyCatalogFreshMs) return undefined;
  return early.answer.then((answer) => answer ?? loadCatalog(query, page, sort, locale));
}
