import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { renderWithProviders, settle, stubReducedMotion } from "../app/testing";
import { until } from "../pages/pageTestKit";
import { catalogItem, gamePage, libraryEntry, user } from "../test-support/fixtures";
import { type Answer, installMockShell } from "../test-support/mockShell";
import { useLauncher } from "../stores/launcher";
import { SoundToggle } from "./SoundToggle";
import { TitleBar } from "./TitleBar";
import { Workspace } from "./Workspace";

// Whole screens render here; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

const signedIn: Record<string, Answer> = {
  session: user({ name: "Anna Smith" }),
  library: [
    libraryEntry({ slug: "ember-tide", title: "Ember Tide" }),
    libraryEntry({ slug: "moss-road", title: "Moss Road" }),
    libraryEntry({ slug: "quiet-orbit", title: "Quiet Orbit" }),
  ],
  // "lost-signal" is installed but no longer in the library.
  installed: [
    { slug: "quiet-orbit", playable: true },
    { slug: "lost-signal", playable: true },
    { slug: "ember-tide", playable: false },
  ],
  game: (args: Record<string, unknown>) => gamePage({ slug: args.id as string, title: `Page of ${args.id}` }),
};

const onCheckUpdates = vi.fn();

// The frame as the root shows it once the window has grown.
async function workspace(answers: Record<string, Answer> = signedIn) {
  const shell = installMockShell({ answers });
  let store!: ReturnType<typeof useLauncher>;
  function Frame() {
    store = useLauncher();
    return store.user ? <Workspace onCheckUpdates={onCheckUpdates} /> : null;
  }
  renderWithProviders(<Frame />);
  await settle();
  return { shell, store: () => store };
}

const searchField = () => screen.getByRole("textbox", { name: "Search games" }) as HTMLInputElement;
const rail = (side: "start" | "end") => document.querySelector<HTMLElement>(`.rail-slot[data-side=${side}]`)!;

beforeEach(() => {
  stubReducedMotion(true);
  onCheckUpdates.mockReset();
});

describe("toolbar", () => {
  it("greets the player on Home only", async () => {
    const { store } = await workspace();
    expect(screen.getByRole("heading", { name: "Welcome, Anna Smith" }).querySelector("b")!.textContent).toBe("Anna Smith");
    act(() => store().navigate("library"));
    expect(document.querySelector(".workspace-greeting")).toBeNull();
  });

  it("searches as the player types, within 80 characters, and shows Discover", async () => {
    const { store } = await workspace();
    expect(searchField().maxLength).toBe(80);
    expect(searchField().getAttribute("autocomplete")).toBe("off");
    expect(searchField().getAttribute("spellcheck")).toBe("false");
    fireEvent.change(searchField(), { target: { value: " ember " } });
    expect(store()).toMatchObject({ query: " ember ", view: "discover" });
  });

  it("clears the search with Escape, leaving the field, even from an empty field on Home", async () => {
    const { store } = await workspace();
    searchField().focus();
    fireEvent.keyDown(searchField(), { key: "Escape" });
    expect(store()).toMatchObject({ query: "", view: "discover" });
    expect(document.activeElement).not.toBe(searchField());
  });

  it("clears the search with its clear button, keeping the field focused", async () => {
    const { store } = await workspace();
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
    fireEvent.change(searchField(), { target: { value: "moss" } });
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(store().query).toBe("");
    expect(document.activeElement).toBe(searchField());
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
  });

  it("reloads with Refresh", async () => {
    const { shell, store } = await workspace();
    const before = store().version;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(store().version).toBe(before + 1);
    expect(shell.callsOf("session")).toHaveLength(2);
  });
});

describe("rails", () => {
  it("marks the current page and lists the installed library games in library order", async () => {
    const { store } = await workspace();
    const nav = within(screen.getByRole("navigation", { name: "Navigation" }));
    expect(nav.getAllByRole("button").map((item) => item.getAttribute("aria-label"))).toEqual([
      "Home",
      "Discover",
      "Library",
      "Downloads · 0",
    ]);
    expect(nav.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");

    const installed = within(screen.getByRole("group", { name: "Installed games" }));
    expect(installed.getAllByRole("button").map((item) => item.getAttribute("aria-label"))).toEqual([
      "Installed games",
      "Ember Tide",
      "Quiet Orbit",
    ]);

    fireEvent.click(installed.getByRole("button", { name: "Quiet Orbit" }));
    await settle();
    expect(store().id).toBe("quiet-orbit");
    expect(installed.getByRole("button", { name: "Quiet Orbit" }).getAttribute("aria-current")).toBe("location");
    expect(nav.getByRole("button", { name: "Home" }).hasAttribute("aria-current")).toBe(false);
  });

  it("names an account without a name Account and says when nothing is installed", async () => {
    await workspace({ ...signedIn, session: user({ name: "" }), installed: [] });
    const account = within(rail("end")).getAllByRole("button")[0]!;
    expect(account.getAttribute("aria-label")).toBe("Account");
    expect(account.querySelector(".rail-detail")!.textContent).toBe("Account");
    const installed = within(screen.getByRole("group", { name: "Installed games" })).getAllByRole("button");
    expect(installed).toHaveLength(1);
    expect(installed[0]!.textContent).toContain("No games installed yet");
  });

  it("runs the update check from the right rail's footer", async () => {
    await workspace();
    fireEvent.click(within(rail("end")).getByRole("button", { name: "Check for updates" }));
    expect(onCheckUpdates).toHaveBeenCalledWith();
  });

  it("shows the launcher version inside the shell", async () => {
    await workspace();
    const version = rail("start").querySelector(".rail-version")!;
    expect(version.textContent).toBe("v0.1.5");
    expect(version.getAttribute("title")).toBe("Launcher version 0.1.5");
  });

  it("leaves the version out when the shell cannot tell it", async () => {
    await workspace({ ...signedIn, "plugin:app|version": () => { throw "no version"; } });
    expect(rail("start").querySelector(".rail-version")).toBeNull();
  });
});

describe("content", () => {
  it("goes back from a game opened from the right rail to the view it was opened from", async () => {
    const { store } = await workspace();
    act(() => store().navigate("library"));
    fireEvent.click(within(rail("end")).getByRole("button", { name: "Ember Tide" }));
    await waitFor(() => expect(screen.getByRole("heading", { name: "Page of ember-tide" })).toBeTruthy());
    expect(document.querySelector(".workspace-toolbar")!.hasAttribute("data-game-toolbar")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    expect(store()).toMatchObject({ view: "library", id: "", query: "" });
  });

  it("says the game is loading, unless an error says why it is not", async () => {
    const { shell, store } = await workspace();
    const game = shell.hold("game");
    act(() => store().openGame("moss-road"));
    await settle();
    expect(screen.getByText("Loading game…").getAttribute("role")).toBe("status");

    await act(async () => game.next().reject("Game not found"));
    await settle();
    expect(screen.queryByText("Loading game…")).toBeNull();
    const banner = screen.getByRole("alert");
    expect(within(banner).getByText("Something went wrong")).toBeTruthy();
    expect(banner.querySelector("details")!.textContent).toBe("DetailsGame not found");

    game.release();
    fireEvent.click(within(banner).getByRole("button", { name: "Retry" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("heading", { name: "Page of moss-road" })).toBeTruthy();
  });

  it("announces a notice through the status region that was there before it", async () => {
    const { store } = await workspace({ ...signedIn, launch_game: null });
    act(() => store().openGame("quiet-orbit"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Play" })).toBeTruthy());
    const regionsBefore = screen.getAllByRole("status");

    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    await settle();
    const notice = screen.getAllByRole("status").find((region) => region.textContent === "Game started");
    expect(regionsBefore).toContain(notice);
  });
});

describe("page switch", () => {
  const withCatalog = { ...signedIn, catalog: { items: [catalogItem({ slug: "moss-road", title: "Moss Road" })], page: 1, hasMore: false } };

  it("lets the page that leaves keep showing what it showed, and loads each catalogue page once", async () => {
    stubReducedMotion(false);
    const { shell, store } = await workspace(withCatalog);
    await until(() => document.querySelector(".home-feed") !== null);

    act(() => store().navigate("discover"));
    const leaving = document.querySelector<HTMLElement>(".page-screen")!;
    expect(leaving.hasAttribute("inert")).toBe(true);
    expect(leaving.querySelector(".home-feed")).not.toBeNull();
    await until(() => screen.queryByRole("heading", { name: "Discover" }) !== null);

    act(() => store().openGame("moss-road"));
    await until(() => screen.queryByRole("heading", { name: "Page of moss-road" }) !== null);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(within(document.querySelector<HTMLElement>(".page-screen")!).getByRole("heading", { name: "Page of moss-road" })).toBeTruthy();
    await until(() => screen.queryByRole("heading", { name: "Page of moss-road" }) === null);

    act(() => store().navigate("library"));
    await until(() => screen.queryByRole("heading", { name: "Library" }) !== null);
    act(() => store().navigate("home"));
    await until(() => document.querySelector(".home-feed") !== null);
    await settle();
    // Home, Discover, Discover again after Back, Home again.
    expect(shell.callsOf("catalog")).toHaveLength(4);
  });

  // The store has moved on by the time the old screen fades; only its own view of it may show.
  const leavingScreen = () => document.querySelector<HTMLElement>(".page-screen[inert]");

  it("lets search results that leave for Home keep their results, asking the catalogue only for Home", async () => {
    stubReducedMotion(false);
    const { shell, store } = await workspace(withCatalog);
    await until(() => document.querySelector(".home-feed") !== null);
    act(() => store().search("moss"));
    await until(() => screen.queryByRole("heading", { name: "Search results" }) !== null && document.querySelector(".game-card") !== null, 2000);
    const before = shell.callsOf("catalog").length;

    act(() => store().navigate("home"));
    expect(within(leavingScreen()!).getByRole("heading", { name: "Search results" })).toBeTruthy();
    await until(() => document.querySelector(".home-feed") !== null);
    await settle();
    expect(shell.callsOf("catalog").slice(before)).toEqual([expect.objectContaining({ query: "", page: 1 })]);
  });

  it("lets a game page that leaves keep its button as it was", async () => {
    stubReducedMotion(false);
    const { store } = await workspace();
    act(() => store().openGame("quiet-orbit"));
    await until(() => screen.queryByRole("button", { name: "Play" }) !== null);

    act(() => store().navigate("library"));
    expect(within(leavingScreen()!).getByRole("button", { name: "Play" })).toBeTruthy();
    await until(() => screen.queryByRole("heading", { name: "Library" }) !== null);
  });
});

describe("title bar", () => {
  it("draws the window buttons only inside the shell, minimise first away from macOS", async () => {
    installMockShell();
    const { rerenderWith } = renderWithProviders(<TitleBar trailing={<SoundToggle />} compact />);
    const bar = document.querySelector(".title-bar")!;
    expect(bar.hasAttribute("data-compact")).toBe(true);
    expect(bar.hasAttribute("data-drag-region")).toBe(true);
    expect(bar.querySelector(".title-center")!.hasAttribute("data-drag-region")).toBe(true);
    expect([...bar.children].map((child) => child.className.split(" ")[0])).toEqual([
      "title-center",
      "language-picker",
      "icon-button",
      "window-controls",
    ]);
    expect(within(bar.querySelector<HTMLElement>(".window-controls")!).getAllByRole("button").map((b) => b.title)).toEqual([
      "Minimize window",
      "Close window",
    ]);

    window.__CORVANE__ = undefined;
    rerenderWith(<TitleBar trailing={<SoundToggle />} />);
    expect(document.querySelector(".window-controls")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Interface language" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Interface sounds" })).toBeTruthy();
  });

  it("closes the window only once the language just chosen is saved", async () => {
    const shell = installMockShell();
    const saves = shell.hold("save_preferences");
    renderWithProviders(<TitleBar />);
    fireEvent.change(screen.getByRole("combobox", { name: "Interface language" }), { target: { value: "uk" } });
    expect(document.documentElement.lang).toBe("uk");
    fireEvent.click(screen.getByRole("button", { name: "Закрити вікно" }));
    await settle();
    expect(shell.callsOf("plugin:window|close")).toEqual([]);

    await act(async () => saves.next().resolve());
    await settle();
    expect(shell.callsOf("save_preferences")).toEqual([{ patch: { locale: "uk" } }]);
    expect(shell.callsOf("plugin:window|close")).toEqual([{ label: "main" }]);
  });

  it("toggles the interface sounds, showing their state", async () => {
    installMockShell();
    renderWithProviders(<SoundToggle />);
    const toggle = screen.getByRole("button", { name: "Interface sounds" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
  });
});
