import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { CatalogItem } from "../../lib/schemas";
import type { InstallJob } from "../../stores/launcher";
import { catalogItem, libraryEntry } from "../../test-support/fixtures";
import type { Answer, CommandArgs } from "../../test-support/mockShell";
import { renderPage, until } from "../pageTestKit";
import { played } from "../soundStandIn";
import { CatalogView, pagerState } from "./CatalogView";

// Whole pages render in the real providers; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../hooks/useInterfaceSounds", async () => ({
  useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn,
}));

const games = (count: number, prefix = "game") =>
  Array.from({ length: count }, (_, index) =>
    catalogItem({ slug: `${prefix}-${index + 1}`, title: `${prefix} ${index + 1}`, coverLargeUrl: null }),
  );

const catalogOf = (items: CatalogItem[], hasMore = false) => (args: CommandArgs) => ({ items, page: args.page, hasMore });

async function discover(answers: Record<string, Answer> = {}) {
  return renderPage(<CatalogView home={false} />, { answers: { catalog: catalogOf(games(3), true), ...answers } });
}

const titles = () => [...document.querySelectorAll(".game-card-title")].map((title) => title.textContent);
const pageNumber = () => document.querySelector(".catalog-page-number")?.textContent;
// Role queries compute every accessible name, which is slow in jsdom; buttons are found by what they read.
const button = (name: string, within: ParentNode = document) =>
  [...within.querySelectorAll<HTMLButtonElement>("button")].find((found) => (found.getAttribute("aria-label") ?? found.textContent) === name)!;
const turn = () => act(() => new Promise((resume) => setTimeout(resume, 0)));

describe("pager", () => {
  it.each([
    [1, false, false, { shown: false, previous: false, next: false }],
    [1, true, false, { shown: true, previous: false, next: true }],
    [1, true, true, { shown: false, previous: false, next: true }],
    [2, false, false, { shown: true, previous: true, next: false }],
    [499, true, false, { shown: true, previous: true, next: true }],
    [500, true, false, { shown: true, previous: true, next: false }],
  ])("on page %s with more %s while loading %s", (page, hasMore, loading, state) => {
    expect(pagerState(page, hasMore, loading)).toEqual(state);
  });
});

describe("loading the catalogue", () => {
  it("sends what was typed quickly as one request, and an emptied search at once", async () => {
    const { shell, store } = await discover();
    await until(() => titles().length === 3);
    const searches = () => shell.callsOf("catalog").map((call) => call.query);

    act(() => {
      store().search("e");
      store().search("em ");
    });
    await turn();
    expect(searches()).toEqual([""]);
    expect(screen.getByRole("status").textContent).toBe("Loading catalog…");
    await until(() => searches().length === 2);
    expect(shell.callsOf("catalog")[1]).toEqual({ page: 1, query: "em ", sort: "new", locale: "en" });

    act(() => store().search(""));
    await turn();
    expect(searches()).toEqual(["", "em ", ""]);
  });

  it("keeps the page with its query, and drops answers that were overtaken", async () => {
    const { shell, store } = await discover();
    const held = shell.hold("catalog");
    act(() => store().search("a"));
    await until(() => held.waiting.length === 1);
    await act(async () => held.next().resolve({ items: games(2, "a"), page: 1, hasMore: true }));
    fireEvent.click(button("Next"));
    await until(() => held.waiting.length === 1);
    await act(async () => held.next().resolve({ items: games(2, "a-second"), page: 2, hasMore: true }));
    fireEvent.click(button("Next"));
    await until(() => held.waiting.length === 1);
    const third = held.next();
    expect(third.args).toMatchObject({ query: "a", page: 3 });

    act(() => store().search("ab"));
    await until(() => held.waiting.length === 1);
    const newQuery = held.next();
    expect(newQuery.args).toMatchObject({ query: "ab", page: 1 });
    await act(async () => newQuery.resolve({ items: games(1, "ab"), page: 1, hasMore: true }));
    await act(async () => third.resolve({ items: games(2, "stale"), page: 3, hasMore: true }));
    expect(titles()).toEqual(["ab 1"]);
    expect(pageNumber()).toBe("Page 1");
    expect(button("Previous").disabled).toBe(true);
  });

  it("starts an emptied search at page 1, not at the page the catalogue was left on", async () => {
    const { shell, store } = await discover();
    for (let page = 2; page <= 3; page++) {
      await until(() => button("Next") !== undefined);
      fireEvent.click(button("Next"));
    }
    await until(() => pageNumber() === "Page 3");
    act(() => store().search("a"));
    await until(() => shell.callsOf("catalog").at(-1)?.query === "a");
    act(() => store().search(""));
    await until(() => shell.callsOf("catalog").at(-1)?.query === "" && pageNumber() !== undefined);
    expect(shell.callsOf("catalog").at(-1)).toEqual({ page: 1, query: "", sort: "new", locale: "en" });
    expect(pageNumber()).toBe("Page 1");
  });

  it("goes back to page 1 when the sort changes", async () => {
    const { shell } = await discover();
    for (let page = 2; page <= 4; page++) {
      await until(() => button("Next") !== undefined);
      fireEvent.click(button("Next"));
    }
    await until(() => pageNumber() === "Page 4");
    fireEvent.change(screen.getByRole("combobox", { name: "Sort catalog" }), { target: { value: "top" } });
    await until(() => shell.callsOf("catalog").length === 5 && pageNumber() === "Page 1");
    expect(shell.callsOf("catalog").at(-1)).toEqual({ page: 1, query: "", sort: "top", locale: "en" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Discover");
  });

  it("shows a failure under Details and asks again on Retry", async () => {
    const { shell } = await discover({ catalog: { items: [{ slug: "broken" }], page: 1, hasMore: false } });
    await until(() => screen.queryByText("Catalog unavailable") !== null);
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(document.querySelector("details")?.textContent).toContain('"path": [\n      "items",\n      0,\n      "title"');

    shell.fail("catalog", "Cannot reach Corvane: Connection refused");
    fireEvent.click(button("Retry"));
    await until(() => shell.callsOf("catalog").length === 2 && screen.queryByText(/Connection refused/) !== null);
    expect(shell.callsOf("catalog")[1]).toEqual(shell.callsOf("catalog")[0]);
    expect(played).toEqual([]);
  });

  it.each([
    ["a search", "zz", "Search results", "Try a different search."],
    ["the whole catalogue", "", "Discover", "Published games will appear here."],
  ])("says so when %s finds nothing", async (_, query, heading, body) => {
    const { store } = await discover({ catalog: catalogOf([]) });
    if (query) act(() => store().search(query));
    await until(() => screen.queryByText(body) !== null);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
    expect(screen.getByText("No games found")).toBeTruthy();
    expect(pageNumber()).toBeUndefined();
  });
});

describe("home feed", () => {
  const home = (items: CatalogItem[], answers: Record<string, Answer> = {}) =>
    renderPage(<CatalogView home />, { answers: { catalog: catalogOf(items), ...answers } });
  const region = (name: string) => document.querySelector<HTMLElement>(`section[aria-label="${name}"]`);

  it("is the grid's empty state for an empty catalogue", async () => {
    await home([]);
    await until(() => screen.queryByText("No games found") !== null);
    expect(screen.getByText("Published games will appear here.")).toBeTruthy();
    expect(document.querySelector(".home-feed")).toBeNull();
  });

  it("puts a single game beside the library summary, then in a carousel without arrows", async () => {
    await home(games(1), { library: [libraryEntry({ slug: "game-1" }), libraryEntry({ slug: "other" })], installed: [{ slug: "other", playable: true }] });
    await until(() => region("game 1") !== null);
    expect(region("More to explore")).toBeNull();
    const summary = document.querySelector(".home-library")!;
    expect(summary.textContent).toBe("Library2In library1Installed");
    const carousel = region("New releases")!;
    expect(within(carousel).queryAllByRole("button", { name: /games$/ })).toHaveLength(0);
    expect(within(carousel).getAllByRole("button").map((tile) => tile.textContent)).toEqual(["game 1In library"]);
    expect(within(region("game 1")!).getByRole("button").textContent).toBe("View game");
  });

  it("lists games 2 to 4 to explore, and moves the carousel of five at most twice", async () => {
    const { store } = await home(games(5));
    await until(() => region("More to explore") !== null);
    expect(within(region("More to explore")!).getAllByRole("button").map((pick) => pick.textContent)).toEqual([
      "game 2Lantern Works",
      "game 3Lantern Works",
      "game 4Lantern Works",
    ]);

    const carousel = region("New releases")!;
    const reachable = () => within(carousel).queryAllByRole("button", { name: /^game/ }).map((tile) => tile.querySelector(".game-card-title")!.textContent);
    const next = within(carousel).getByRole("button", { name: "Next games" }) as HTMLButtonElement;
    const previous = within(carousel).getByRole("button", { name: "Previous games" }) as HTMLButtonElement;
    expect(reachable()).toEqual(["game 1", "game 2", "game 3"]);
    expect(previous.disabled).toBe(true);
    fireEvent.click(next);
    fireEvent.click(next);
    expect(reachable()).toEqual(["game 3", "game 4", "game 5"]);
    expect(next.disabled).toBe(true);
    expect(played).toEqual(["tap", "tap"]);

    fireEvent.click(within(region("More to explore")!).getAllByRole("button")[0]!);
    expect(store().id).toBe("game-2");
  });

  it("shows the newest download with its phase and progress", async () => {
    const { shell, store } = await home(games(2), { library: [libraryEntry({ slug: "game-2" })] });
    await until(() => region("More to explore") !== null);
    expect(region("Downloads")).toBeNull();
    const installs = shell.hold("install_game");
    act(() => void store().install(store().library[0]!));
    await until(() => installs.waiting.length === 1);
    act(() => installs.waiting[0]!.channel("updates").send({ phase: "Downloading", received: 25, total: 100 }));

    const card = within(region("Downloads")!).getByRole("button");
    await until(() => card.textContent === "Ember TideDownloading");
    expect(within(card).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    fireEvent.click(card);
    expect(store().view).toBe("downloads");
  });
});

describe("game tile status", () => {
  const job = (id: string, phase: string): InstallJob => ({ id, title: id, cover: "", phase, received: 0, total: 0 });

  it.each([
    ["installed, with a failed job", { installed: true, job: "Failed", library: true, free: true }, "Installed"],
    ["in the library, downloading", { installed: false, job: "Downloading", library: true, free: true }, "Downloading"],
    ["in the library, failed", { installed: false, job: "Failed", library: true, free: true }, "In library"],
    ["free", { installed: false, job: "", library: false, free: true }, "Free"],
    ["neither", { installed: false, job: "", library: false, free: false }, "Lantern Works"],
  ])("%s", async (_, state, status) => {
    const { shell, store } = await renderPage(<CatalogView home={false} />, {
      answers: {
        catalog: catalogOf([catalogItem({ slug: "game-1", isFree: state.free })]),
        library: state.library ? [libraryEntry({ slug: "game-1" })] : [],
        installed: state.installed ? [{ slug: "game-1", playable: true }] : [],
      },
    });
    await until(() => titles().length === 1);
    if (state.job) {
      const installs = shell.hold("install_game");
      act(() => void store().install({ id: "game-1", title: "game-1", studio: "", cover: "", tags: [], description: "" }));
      await until(() => installs.waiting.length === 1);
      const call = installs.next();
      if (state.job === "Failed") await act(async () => call.reject("Download failed"));
      else act(() => call.channel("updates").send({ phase: state.job }));
      await until(() => store().jobs[0]?.phase === job("game-1", state.job).phase);
    }
    expect(document.querySelector(".game-card-status")!.textContent).toBe(status);
  });
});
