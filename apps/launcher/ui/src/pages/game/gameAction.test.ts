import { describe, expect, it } from "vitest";
import { cardFromCatalogItem } from "../../lib/cards";
import type { InstallJob } from "../../stores/launcher";
import { catalogItem, gamePage } from "../../test-support/fixtures";
import { type GameActionInputs, gameAction } from "./gameAction";

const id = "ember-tide";
const owned = gamePage({ viewer: { owned: true, wishlisted: false, reviewed: false, fromStudio: false } });
const notOwned = gamePage();
const inLibrary = [cardFromCatalogItem(catalogItem())];
const job = (phase: string): InstallJob => ({ id, title: "Ember Tide", cover: "", phase, received: 0, total: 0 });

const base: GameActionInputs = {
  id,
  installs: [],
  jobs: [],
  library: [],
  openId: id,
  detail: owned,
  platform: "macos",
  free: true,
};

describe("the game's action", () => {
  it.each<[string, Partial<GameActionInputs>, string, string, string]>([
    // case, inputs over the base, label, icon, what a press does
    ["another game is open", { openId: "night-ferry" }, "viewGame", "arrow-up-right", "open"],
    ["its page is still loading", { detail: undefined }, "viewGame", "arrow-up-right", "open"],
    ["installed and playable", { installs: [{ slug: id, playable: true }] }, "play", "play", "launch"],
    ["installed without a usable entry", { installs: [{ slug: id, playable: false }] }, "unsupported", "play", "none"],
    ["installed, with an old failed job", { installs: [{ slug: id, playable: true }], jobs: [job("Failed")] }, "play", "play", "launch"],
    ["owned by library only, being downloaded", { detail: notOwned, library: inLibrary, jobs: [job("Downloading")] }, "Downloading", "download", "downloads"],
    ["queued", { jobs: [job("Queued")] }, "Queued", "download", "downloads"],
    ["installing", { jobs: [job("Installing")] }, "Installing", "download", "downloads"],
    ["installed once, its folder since removed", { jobs: [job("Installed")] }, "install", "download", "install"],
    ["owned, its last install failed", { jobs: [job("Failed")] }, "install", "download", "install"],
    ["owned, macos build offered", {}, "install", "download", "install"],
    ["owned, windows build on windows", { platform: "windows", detail: { ...owned, platforms: ["windows"] } }, "install", "download", "install"],
    ["owned, only a windows build", { detail: { ...owned, platforms: ["windows"] } }, "noBuild", "download", "none"],
    ["owned, linux build on linux", { platform: "linux", detail: { ...owned, platforms: ["linux"] } }, "noBuild", "download", "none"],
    ["owned, platform not known yet", { platform: "" }, "noBuild", "download", "none"],
    ["not owned, free", { detail: notOwned }, "addGame", "library", "claim"],
    ["not owned, not free", { detail: notOwned, free: false }, "purchaseUnavailable", "library", "none"],
  ])("%s", (_, inputs, label, icon, kind) => {
    const action = gameAction({ ...base, ...inputs });
    expect("key" in action.label ? action.label.key : action.label.phase).toBe(label);
    expect(action).toMatchObject({ icon, kind });
  });
});
