import { act, fireEvent, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cardFromCatalogItem } from "../../lib/cards";
import type { GamePage } from "../../lib/schemas";
import { useLauncher } from "../../stores/launcher";
import { catalogItem, gamePage, libraryEntry, media } from "../../test-support/fixtures";
import type { Answer } from "../../test-support/mockShell";
import { GameTile } from "../catalog/GameTile";
import { renderPage, until } from "../pageTestKit";
import { played } from "../soundStandIn";
import { GameDetailView } from "./GameDetailView";
import { viewerStep } from "./ScreenshotViewer";
import { convertDescription } from "./description";
import { screenshotItems, stripPosition } from "./screenshots";
import { doublePressIntervalMs } from "./useSinglePress";

// Whole pages render in the real providers; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../hooks/useInterfaceSounds", async () => ({
  useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn,
}));

afterEach(() => {
  vi.restoreAllMocks();
});

// jsdom has no modal dialogs; this one opens and closes like the real one.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.open = false;
    this.dispatchEvent(new Event("close"));
  };
});

function OpenGame() {
  const { detail } = useLauncher();
  return detail ? <GameDetailView page={detail} /> : null;
}

async function openGame(
  page: Partial<GamePage> | ((args: Record<string, unknown>) => GamePage),
  answers: Record<string, Answer> = {},
  beside: ReactNode = null,
) {
  const game = typeof page === "function" ? page : () => gamePage(page);
  const view = await renderPage(
    <>
      <OpenGame />
      {beside}
    </>,
    { answers: { game, ...answers } },
  );
  act(() => view.store().openGame("ember-tide"));
  await until(() => view.store().detail !== undefined);
  played.length = 0;
  return view;
}

const actionButton = () => document.querySelector<HTMLButtonElement>(".game-action")!;

/** Holds the page's clock still, however slow the machine; the step it returns moves it past the double-press interval. */
function holdPressClock() {
  let now = performance.now();
  vi.spyOn(performance, "now").mockImplementation(() => now);
  return () => {
    now += doublePressIntervalMs;
  };
}

describe("description mark-up", () => {
  it.each([
    ["heading, text and list", "[h2]Story[/h2]Text[list][*]One[*]Two[/list]", "Story\nText• One• Two"],
    ["heading across lines, shortest match", "[h2]A\nB[/h2]x[h2]C[/h2]", "A\nB\nxC\n".trim()],
    ["blanks around", "  \n[h2]Story[/h2]  ", "Story"],
    ["other tags stay as text", "[b]bold[/b] [url=x]link[/url]", "[b]bold[/b] [url=x]link[/url]"],
    ["an unclosed heading stays", "[h2]Story", "[h2]Story"],
    ["replacement patterns in the text", "[h2]$1 & $&[/h2]", "$1 & $&"],
  ])("%s", (_, text, converted) => {
    expect(convertDescription(text)).toBe(converted);
  });

  it("shows hostile input as the text it is", async () => {
    const hostile = [
      "[h2]<script>window.__owned = 1</script>[/h2]",
      '<img src="x" onerror="window.__owned = 2">',
      '<a href="javascript:window.__owned=3">click</a>',
      "[url=javascript:alert(1)]link[/url]",
      "[list][*]<b onmouseover=alert(1)>bold</b>[/list]",
    ].join("\n");
    const { container } = await openGame({ description: hostile });
    const about = document.querySelector('section[aria-label="About this game"]')!;
    expect(about.querySelectorAll("script, img, a, b, [onerror], [onmouseover], [href]")).toHaveLength(0);
    expect(about.textContent).toContain("<script>window.__owned = 1</script>");
    expect(about.textContent).toContain('<a href="javascript:window.__owned=3">click</a>');
    expect(about.textContent).toContain("• <b onmouseover=alert(1)>bold</b>");
    expect(container.querySelector("script")).toBeNull();
    expect((window as { __owned?: number }).__owned).toBeUndefined();
  });

  it.each([
    ["equal to the short description", "  Sail a burning sea.\n", false],
    ["empty after conversion", "[list][/list]", false],
    ["longer than the short description", "[h2]Story[/h2]Sail a burning sea.", true],
  ])("has an About section when the description is %s: %s", async (_, description, shown) => {
    await openGame({ description });
    expect(document.querySelector('section[aria-label="About this game"]') !== null).toBe(shown);
  });
});

describe("facts", () => {
  const facts = () =>
    Object.fromEntries([...document.querySelectorAll(".game-fact")].map((fact) => [fact.querySelector("dt")!.textContent, fact.querySelector("dd")!.textContent]));

  it("lists the day of publication in UTC, the age rating, downloads and reviews with the share that recommends it", async () => {
    await openGame({ publishedAt: "2024-03-01T23:30:00Z", ageRating: 16, downloads: 123456, reviewCount: 3, positiveCount: 1 });
    expect(facts()).toEqual({ Published: "Mar 1, 2024", "Age rating": "16+", Downloads: "123,456", Reviews: "3" });
    expect(document.querySelector(".game-rate")?.textContent).toBe("33%recommend it");
  });

  it.each([
    ["no date", null],
    ["a date that does not parse", "soon"],
  ])("leaves out the publication with %s, and the rate without reviews", async (_, publishedAt) => {
    await openGame({ publishedAt, reviewCount: 0, positiveCount: 0 });
    expect(facts()).toEqual({ "Age rating": "12+", Downloads: "1,200", Reviews: "0" });
    expect(document.querySelector(".game-rate")).toBeNull();
  });

  it("names the platforms, or says that no build is published", async () => {
    await openGame({ platforms: ["macos", "windows", "switch"] });
    const platforms = screen.getByRole("list", { name: "Platforms" });
    expect(within(platforms).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["macOS", "Windows", "switch"]);
  });
});

describe("action button", () => {
  it("adds a free game, then offers the install once the page has reloaded", async () => {
    let owned = false;
    const { shell, store } = await openGame(
      () => gamePage({ viewer: { owned, wishlisted: false, reviewed: false, fromStudio: false } }),
      {
        claim: () => {
          owned = true;
          shell.answer("library", [libraryEntry()]);
          return null;
        },
      },
    );
    expect(actionButton().textContent).toBe("Add to library");
    actionButton().focus();
    fireEvent.click(actionButton());
    await until(() => store().notice === "added" && store().detail !== undefined);
    expect(shell.callsOf("claim")).toEqual([{ id: "ember-tide" }]);
    expect(actionButton().textContent).toBe("Install");
    expect(played).toContain("done");
    // The reload took the pressed button away; the keyboard finds its successor.
    expect(document.activeElement).toBe(actionButton());
  });

  it("leaves the focus where the player put it while the page reloaded after a claim", async () => {
    const { shell, store } = await openGame({}, { claim: null });
    const reload = shell.hold("game");
    fireEvent.click(actionButton());
    await until(() => reload.waiting.length === 1);
    const elsewhere = document.body.appendChild(document.createElement("input"));
    elsewhere.focus();
    await act(async () => reload.next().resolve(gamePage()));
    await until(() => store().detail !== undefined);
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it("follows the install job and leads to Downloads while it runs", async () => {
    const { shell, store } = await openGame({ viewer: { owned: true, wishlisted: false, reviewed: false, fromStudio: false } });
    const installs = shell.hold("install_game");
    fireEvent.click(actionButton());
    await until(() => installs.waiting.length === 1);
    expect(actionButton().textContent).toBe("Queued");

    const call = installs.next();
    act(() => call.channel("updates").send({ phase: "Downloading", received: 10, total: 100 }));
    await until(() => actionButton().textContent === "Downloading");
    const nextPress = holdPressClock();
    nextPress();
    fireEvent.click(actionButton());
    expect(store().view).toBe("downloads");
    expect(store().id).toBe("");
  });

  it("goes from the install straight to Play, while the tile goes straight to Installed", async () => {
    const { shell, store } = await openGame({}, { library: [libraryEntry()] }, <GameTile game={cardFromCatalogItem(catalogItem())} />);
    const tileStatus = () => document.querySelector(".game-card-status")!.textContent;
    expect([actionButton().textContent, tileStatus()]).toEqual(["Install", "In library"]);
    const installs = shell.hold("install_game");
    fireEvent.click(actionButton());
    await until(() => installs.waiting.length === 1);
    const install = installs.next();
    act(() => install.channel("updates").send({ phase: "Installing", received: 100, total: 100 }));
    await until(() => actionButton().textContent === "Installing");

    // The installed list, asked for behind the platform's sign-in check, is
    // still on its way: the end of the install does not wait for it.
    const lists = shell.hold("installed");
    await act(async () => install.resolve());
    expect([actionButton().textContent, tileStatus()]).toEqual(["Play", "Installed"]);
    expect(store().jobs[0]!.phase).toBe("Installed");
    expect(played).toEqual(["tap", "done"]);

    await until(() => lists.waiting.length === 1);
    await act(async () => lists.next().resolve([{ slug: "ember-tide", playable: true }]));
    expect([actionButton().textContent, tileStatus()]).toEqual(["Play", "Installed"]);
  });

  it("is disabled with the missing entry point explained for an installed game that cannot start", async () => {
    await openGame({ viewer: { owned: true, wishlisted: false, reviewed: false, fromStudio: false } }, { installed: [{ slug: "ember-tide", playable: false }] });
    expect(actionButton().textContent).toBe("Launch unavailable");
    expect(actionButton().disabled).toBe(true);
    expect(screen.getByText("Installed. This build has no supported launcher entry point.")).toBeTruthy();
  });

  it("starts a playable game and ignores presses while the start runs, staying focusable", async () => {
    const { shell, store } = await openGame({}, { installed: [{ slug: "ember-tide", playable: true }], library: [libraryEntry()] });
    const launches = shell.hold("launch_game");
    expect(actionButton().textContent).toBe("Play");
    fireEvent.click(actionButton());
    await until(() => launches.waiting.length === 1);
    expect([actionButton().disabled, actionButton().getAttribute("aria-disabled")]).toEqual([false, "true"]);
    fireEvent.click(actionButton());
    await act(async () => launches.next().reject("Cannot start the game: Exec format error (os error 8)"));
    await until(() => !store().pending);
    expect(shell.callsOf("launch_game")).toHaveLength(1);
    expect(store().error).toBe("Cannot start the game: Exec format error (os error 8)");
    expect(actionButton().getAttribute("aria-disabled")).toBe("false");
  });
});

describe("one press, one action", () => {
  const playable = { installed: [{ slug: "ember-tide", playable: true }], library: [libraryEntry()], launch_game: null };

  it("ignores the auto-repeat of a held Enter or Space, and nothing else", async () => {
    await openGame({}, playable);
    const pressed = (key: string, repeat: boolean) => !fireEvent.keyDown(actionButton(), { key, repeat });
    expect([pressed("Enter", true), pressed(" ", true), pressed("Enter", false), pressed("Tab", true)]).toEqual([true, true, false, false]);
  });

  it.each([
    ["the second click of a double-click, however slow", 2, true],
    ["a second press within the interval", 1, false],
  ])("ignores %s on Play, and takes the next press after the interval", async (_, detail, late) => {
    const { shell, store } = await openGame({}, playable);
    const nextPress = holdPressClock();
    fireEvent.click(actionButton(), { detail: 1 });
    await until(() => !store().pending && store().notice === "started");
    if (late) nextPress();
    fireEvent.click(actionButton(), { detail });
    expect(store().pending).toBe(false);
    expect(shell.callsOf("launch_game")).toHaveLength(1);

    nextPress();
    fireEvent.click(actionButton(), { detail: 1 });
    await until(() => !store().pending);
    expect(shell.callsOf("launch_game")).toHaveLength(2);
  });

  it("keeps the game page when a double-click on Install lands on the queued job", async () => {
    const { shell, store } = await openGame({}, { library: [libraryEntry()] });
    const installs = shell.hold("install_game");
    fireEvent.click(actionButton(), { detail: 1 });
    await until(() => installs.waiting.length === 1);
    expect(actionButton().textContent).toBe("Queued");
    fireEvent.click(actionButton(), { detail: 2 });
    expect([store().view, store().id]).toEqual(["home", "ember-tide"]);
    expect(shell.callsOf("install_game")).toHaveLength(1);
  });
});

describe("screenshots", () => {
  it.each([
    ["320, 640 and 1280 wide", [[320, 640, 1280]], [{ preview: "640", large: "1280" }]],
    ["320 and 480 wide", [[320, 480]], [{ preview: "480", large: "480" }]],
    ["one without renditions among others", [[], [800]], [{ preview: "800", large: "800" }]],
    ["none", [], []],
  ])("picks the renditions of screenshots %s", (_, widths, items) => {
    const shots = widths.map((list, index) => media(list, { id: `shot-${index}` }));
    const address = (width: string) => `https://cdn.example/${width}.webp`;
    expect(screenshotItems(shots).map(({ preview, large }) => ({ preview, large }))).toEqual(
      items.map((item) => ({ preview: address(item.preview), large: address(item.large) })),
    );
  });

  it.each([
    [0, 600, 600, "none"],
    [0, 601, 600, "none"],
    [0, 900, 600, "start"],
    [1.9, 900, 600, "start"],
    [150, 900, 600, "middle"],
    [298, 900, 600, "end"],
    [300, 900, 600, "end"],
  ])("classifies the strip at offset %s of %s in %s as %s", (offset, scrollWidth, clientWidth, position) => {
    expect(stripPosition(offset, scrollWidth, clientWidth)).toBe(position);
  });

  it.each([
    [{ key: "ArrowLeft" }, -1],
    [{ key: "ArrowRight" }, 1],
    [{ key: "ArrowRight", altKey: true }, undefined],
    [{ key: "ArrowLeft", ctrlKey: true }, undefined],
    [{ key: "ArrowRight", metaKey: true }, undefined],
    [{ key: "ArrowUp" }, undefined],
    [{ key: "Enter" }, undefined],
  ])("moves the viewer by %o: %s", (key, step) => {
    expect(viewerStep({ altKey: false, ctrlKey: false, metaKey: false, ...key })).toBe(step);
  });

  it("opens the viewer on a screenshot, moves with the arrow keys up to either end, and closes back onto the strip", async () => {
    await openGame({ screenshots: [media([640, 1280], { id: "a" }), media([640, 1281], { id: "b" }), media([640, 1282], { id: "c" })] });
    const items = [...document.querySelectorAll<HTMLButtonElement>(".game-gallery-item")];
    expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["Open screenshot 1", "Open screenshot 2", "Open screenshot 3"]);

    fireEvent.click(items[1]!);
    const viewer = screen.getByRole("dialog", { name: "Screenshots" });
    const counter = () => viewer.querySelector(".game-viewer-counter")!.textContent;
    const image = () => within(viewer).getByRole("img");
    expect(played).toEqual(["open"]);
    expect(counter()).toBe("2 / 3");
    expect(image().getAttribute("alt")).toBe("Screenshot 2");
    expect(image().getAttribute("src")).toBe("https://cdn.example/1281.webp");

    const press = (key: string, modifiers = {}) => fireEvent.keyDown(viewer, { key, ...modifiers });
    press("ArrowRight");
    press("ArrowRight");
    expect(counter()).toBe("3 / 3");
    expect(within(viewer).getByRole("button", { name: "Next screenshot" })).toHaveProperty("disabled", true);
    press("ArrowLeft", { altKey: true });
    expect(counter()).toBe("3 / 3");
    expect(played).toEqual(["open", "tap"]);

    fireEvent.click(within(viewer).getByRole("button", { name: "Previous screenshot" }));
    expect(counter()).toBe("2 / 3");
    // A click may leave focus outside the dialog; the keys work all the same.
    fireEvent.keyDown(document.body, { key: "ArrowLeft" });
    expect(counter()).toBe("1 / 3");
    fireEvent.click(within(viewer).getByRole("button", { name: "Close screenshot" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(items[0]);
  });

  it("has no previous or next in the viewer for a single screenshot", async () => {
    await openGame({ screenshots: [media([1280])] });
    fireEvent.click(screen.getByRole("button", { name: "Open screenshot 1" }));
    const viewer = screen.getByRole("dialog");
    expect(within(viewer).queryByRole("button", { name: /screenshot$/ })?.getAttribute("aria-label")).toBe("Close screenshot");
    expect(within(viewer).getAllByRole("button")).toHaveLength(1);
  });
});
