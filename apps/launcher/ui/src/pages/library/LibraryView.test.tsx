import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { libraryEntry } from "../../test-support/fixtures";
import { renderPage, until } from "../pageTestKit";
import { LibraryView } from "./LibraryView";

// Whole pages render in the real providers; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../hooks/useInterfaceSounds", async () => ({
  useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn,
}));

const library = ["a", "b", "c", "d", "e"].map((slug) => libraryEntry({ slug: `game-${slug}`, title: `Game ${slug}` }));

async function showLibrary(installed: { slug: string; playable: boolean }[]) {
  const view = await renderPage(<LibraryView />, { answers: { library, installed } });
  await until(() => view.store().library.length === 5);
  return view;
}

const filter = (name: RegExp) => [...document.querySelectorAll<HTMLButtonElement>(".segmented button")].find((button) => name.test(button.textContent!))!;
const tiles = () => [...document.querySelectorAll(".game-card-title")].map((title) => title.textContent);

describe("LibraryView", () => {
  it("counts all games and the installed ones, and filters by them", async () => {
    // An installed game outside the library does not count.
    await showLibrary([{ slug: "game-d", playable: true }, { slug: "game-b", playable: false }, { slug: "elsewhere", playable: true }]);
    expect([filter(/^All/).textContent, filter(/^Installed/).textContent]).toEqual(["All 5", "Installed 2"]);
    expect(filter(/^All/).getAttribute("aria-pressed")).toBe("true");
    expect(tiles()).toEqual(["Game a", "Game b", "Game c", "Game d", "Game e"]);

    fireEvent.click(filter(/^Installed/));
    expect(filter(/^Installed/).getAttribute("aria-pressed")).toBe("true");
    expect(filter(/^All/).getAttribute("aria-pressed")).toBe("false");
    expect(tiles()).toEqual(["Game b", "Game d"]);
    expect(document.querySelectorAll(".game-card-status")[0]!.textContent).toBe("Installed");
  });

  it("offers the catalogue when nothing is installed", async () => {
    const { store } = await showLibrary([]);
    fireEvent.click(filter(/^Installed/));
    expect(screen.getByText("No games installed yet")).toBeTruthy();
    expect(screen.getByText("Add games from the catalog.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Browse catalog" }));
    expect(store().view).toBe("discover");
  });
});
