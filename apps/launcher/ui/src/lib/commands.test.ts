import { describe, expect, it } from "vitest";
import { catalogItem, gamePage, libraryEntry, media } from "../test-support/fixtures";
import { installMockShell } from "../test-support/mockShell";
import { cardFromCatalogItem, cardFromGamePage } from "./cards";
import {
  checkLauncherUpdate,
  closeWindow,
  launcherVersion,
  loadCatalog,
  loadGame,
  loadLibrary,
  setWindowLayout,
} from "./commands";
import { errorText } from "./errorText";

/** The text a caller would show for the call's failure. */
function failureText(call: Promise<unknown>): Promise<string> {
  return call.then(
    () => {
      throw new Error("the call succeeded");
    },
    (failure: unknown) => errorText(failure),
  );
}

describe("result validation", () => {
  it("accepts a catalogue page and drops the keys it does not list", async () => {
    const item = { ...catalogItem(), rating: 5, studio: { name: "Lantern Works", slug: "lantern-works", logo: "x" } };
    installMockShell({ answers: { catalog: { items: [item], page: 1, hasMore: false, total: 40 } } });

    const page = await loadCatalog("", 1, "new", "en");
    expect(page).toEqual({ items: [catalogItem()], page: 1, hasMore: false });
  });

  it.each([
    ["catalog", () => loadCatalog("", 1, "new", "en")],
    ["game", () => loadGame("ember-tide", "en")],
    ["library", () => loadLibrary("en")],
  ])("drops unknown keys of %s results before the pages see them", async (command, load) => {
    const answers: Record<string, unknown> = {
      catalog: { items: [{ ...catalogItem(), secret: 1 }], page: 1, hasMore: false },
      game: { ...gamePage(), secret: 1, viewer: { ...gamePage().viewer, secret: 1 } },
      library: [{ ...libraryEntry(), secret: 1 }],
    };
    installMockShell({ answers: { [command]: answers[command] } });
    expect(JSON.stringify(await load())).not.toContain("secret");
  });

  it.each([
    {
      case: "a catalogue item without coverLargeUrl",
      command: "catalog",
      answer: { items: [catalogItem(), (({ coverLargeUrl: _, ...rest }) => rest)(catalogItem())], page: 1, hasMore: true },
      issue: { expected: "string", code: "invalid_type", path: ["items", 1, "coverLargeUrl"] },
    },
    {
      case: "a game page with a text in downloads",
      command: "game",
      answer: { ...gamePage(), downloads: "1200" },
      issue: { expected: "number", code: "invalid_type", path: ["downloads"] },
    },
    {
      case: "a screenshot with an unknown status",
      command: "game",
      answer: { ...gamePage(), screenshots: [media([640], { status: "blurry" as never })] },
      issue: { code: "invalid_value", values: ["pending", "ready", "rejected"], path: ["screenshots", 0, "status"] },
    },
    {
      case: "a library that is not an array",
      command: "library",
      answer: { items: [] },
      issue: { expected: "array", code: "invalid_type", path: [] },
    },
  ])("refuses $case with the issue list as the text", async ({ command, answer, issue }) => {
    installMockShell({ answers: { [command]: answer } });
    const loads: Record<string, () => Promise<unknown>> = {
      catalog: () => loadCatalog("", 1, "new", "en"),
      game: () => loadGame("ember-tide", "en"),
      library: () => loadLibrary("en"),
    };

    const text = await failureText(loads[command]!());
    const issues = JSON.parse(text) as Record<string, unknown>[];
    expect(issues).toEqual([expect.objectContaining(issue)]);
    expect(issues[0]!.message).toEqual(expect.any(String));
    // The list is laid out as JSON indented by two spaces.
    expect(text).toBe(JSON.stringify(issues, null, 2));
  });

  it("accepts nullable keys that hold null", async () => {
    installMockShell({
      answers: { game: gamePage({ cover: null, publishedAt: null, screenshots: [media([320], { width: null, height: null })] }) },
    });
    await expect(loadGame("ember-tide", "en")).resolves.toMatchObject({ cover: null, publishedAt: null });
  });
});

describe("command calls", () => {
  it("sends the search text as typed and every catalogue argument", async () => {
    const shell = installMockShell({ answers: { catalog: { items: [], page: 2, hasMore: false } } });
    await loadCatalog("  ember  tide ", 2, "popular", "uk");
    await loadCatalog("", 1, "top", "ru");
    expect(shell.callsOf("catalog")).toEqual([
      { page: 2, query: "  ember  tide ", sort: "popular", locale: "uk" },
      { page: 1, query: "", sort: "top", locale: "ru" },
    ]);
  });

  it("shows a failed game call's native text unchanged", async () => {
    const shell = installMockShell().fail("game", "Invalid game ID");
    expect(await failureText(loadGame("Ember_Tide", "en"))).toBe("Invalid game ID");
    expect(shell.callsOf("game")).toEqual([{ id: "Ember_Tide", locale: "en" }]);
  });

  it("turns the library into cards in the order received", async () => {
    installMockShell({
      answers: { library: [libraryEntry({ slug: "b-game", coverUrl: "" }), libraryEntry({ slug: "a-game", coverUrl: null })] },
    });
    const cards = await loadLibrary("en");
    expect(cards.map((card) => card.id)).toEqual(["b-game", "a-game"]);
    expect(cards[0]).toEqual({
      id: "b-game",
      title: "Ember Tide",
      studio: "Lantern Works",
      cover: "/placeholder.svg",
      tags: [],
      description: "",
    });
  });

  it("names the page's own window in window commands", async () => {
    const shell = installMockShell({ label: "main" });
    await closeWindow();
    expect(shell.callsOf("plugin:window|close")).toEqual([{ label: "main" }]);
  });

  it("answers without calling where a plain browser has nothing to ask", async () => {
    await expect(checkLauncherUpdate()).resolves.toEqual({ status: "unconfigured" });
    await expect(setWindowLayout(true)).resolves.toBeUndefined();
    await expect(launcherVersion()).resolves.toBeNull();
  });

  it("asks the shell for the update check, the layout and the version", async () => {
    const shell = installMockShell({ answers: { check_launcher_update: { status: "current" } } });
    await expect(checkLauncherUpdate()).resolves.toEqual({ status: "current" });
    await setWindowLayout(false);
    await expect(launcherVersion()).resolves.toBe("0.1.5");
    expect(shell.calls.map((call) => call.command)).toEqual(["check_launcher_update", "set_window_layout", "plugin:app|version"]);
    expect(shell.callsOf("set_window_layout")).toEqual([{ expanded: false }]);
  });
});

describe("game cards", () => {
  it.each([
    {
      case: "a catalogue item",
      card: cardFromCatalogItem(catalogItem()),
      expected: {
        id: "ember-tide",
        title: "Ember Tide",
        studio: "Lantern Works",
        cover: "https://cdn.example/ember-tide/cover.webp",
        hero: "https://cdn.example/ember-tide/cover-large.webp",
        tags: ["Adventure"],
        description: "Sail a burning sea.",
        free: true,
      },
    },
    {
      case: "a catalogue item without pictures",
      card: cardFromCatalogItem(catalogItem({ coverUrl: null, coverLargeUrl: null, isFree: false })),
      expected: {
        id: "ember-tide",
        title: "Ember Tide",
        studio: "Lantern Works",
        cover: "/placeholder.svg",
        tags: ["Adventure"],
        description: "Sail a burning sea.",
        free: false,
      },
    },
    {
      case: "a catalogue item with empty picture addresses",
      card: cardFromCatalogItem(catalogItem({ coverUrl: "", coverLargeUrl: "" })),
      expected: expect.not.objectContaining({ hero: expect.anything() }),
    },
    {
      case: "a game page with a cover of three sizes",
      card: cardFromGamePage(gamePage({ cover: media([320, 640, 1280]) })),
      expected: expect.objectContaining({ cover: "https://cdn.example/320.webp", hero: "https://cdn.example/1280.webp" }),
    },
    {
      case: "a game page whose cover has one variant",
      card: cardFromGamePage(gamePage({ cover: media([640]) })),
      expected: expect.objectContaining({ cover: "https://cdn.example/640.webp", hero: "https://cdn.example/640.webp" }),
    },
    {
      case: "a game page without a cover",
      card: cardFromGamePage(gamePage({ cover: null, isFree: false })),
      expected: {
        id: "ember-tide",
        title: "Ember Tide",
        studio: "Lantern Works",
        cover: "/placeholder.svg",
        tags: ["Adventure"],
        description: "Sail a burning sea.",
        free: false,
      },
    },
    {
      case: "a game page whose cover has no variants",
      card: cardFromGamePage(gamePage({ cover: media([]) })),
      expected: expect.objectContaining({ cover: "/placeholder.svg" }),
    },
  ])("maps $case", ({ card, expected }) => {
    // Strict, so that an absent key and a key holding undefined differ.
    expect(card).toStrictEqual(expected);
  });
});

describe("error text", () => {
  it.each([
    ["a native string", "Sign in to continue", "Sign in to continue"],
    ["a page error", new TypeError("x is not a function"), "TypeError: x is not a function"],
    ["a page error without a message", new RangeError(""), "RangeError: "],
  ])("shows %s", (_, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
