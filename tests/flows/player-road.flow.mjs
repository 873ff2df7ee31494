// A player's whole road through the real window against the local platform:
// sign in, Home, a search and a sort in Discover, a free game added and
// installed with its progress on the way and its button going straight to
// Play while the platform holds its answer to the session, the game on
// Downloads and among the installed ones, Play (a macOS build cannot start on
// Linux, so the banner shows the system's reason), the game's folder removed
// by hand and offered for install again once the window regains focus, an
// update check from Account, and sign-out. Home and Discover ask for the
// catalogue once each time they open.
import assert from "node:assert/strict";
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { busy, clickTile, freeGame, setFaults, startFlow, waitFor } from "./harness.mjs";

const js = JSON.stringify;
const click = (selector) => `(() => { const target = document.querySelector(${js(selector)}); target.click(); return true; })()`;
// React listens for the events a person's typing and choosing raise, not for a set value.
const type = (selector, text) => `(() => {
  const input = document.querySelector(${js(selector)});
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${js(text)});
  input.dispatchEvent(new Event("input", { bubbles: true }));
  return true;
})()`;
const choose = (selector, value) => `(() => {
  const select = document.querySelector(${js(selector)});
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, ${js(value)});
  select.dispatchEvent(new Event("change", { bubbles: true }));
  return true;
})()`;
// Every picture in view has loaded; lazy ones out of view (the carousel's hidden tiles) are not asked for.
const painted = (selector) => `(() => {
  const images = [...document.querySelectorAll(${js(selector + " img")})].filter((image) => {
    const box = image.getBoundingClientRect();
    return !image.closest("[inert]") && box.width > 0 && box.bottom > 0 && box.top < innerHeight;
  });
  return images.length > 0 && images.every((image) => image.complete && image.naturalWidth > 0);
})()`;
const titles = `[...document.querySelectorAll(".game-card-title")].map((title) => title.textContent)`;
const settledCatalog = `!document.querySelector("main p[role=status]:not(.notice-line)") && !!document.querySelector(".game-grid, .empty-state")`;
const actionLabel = `(document.querySelector(".game-action")?.textContent ?? "")`;
const progress = `Number(document.querySelector(".download-row [role=progressbar]")?.getAttribute("aria-valuenow") ?? -1)`;
const signOutButton = `[...document.querySelectorAll("main button")].find((button) => button.querySelector(".lucide-log-out"))`;

/** Waits until the window keeps its place and size between two looks: the layout switch resizes it. */
async function settledWindow(flow) {
  let last = null;
  await waitFor("a window that stays put", async () => {
    const now = JSON.stringify(await flow.windowGeometry());
    const still = now === last;
    last = now;
    return still;
  });
}

async function requestsTo(origin, path) {
  const requests = await (await fetch(`${origin}/__stub/requests`)).json();
  return requests.filter((request) => request.path === path).length;
}

const catalogRequests = (origin) => requestsTo(origin, "/api/catalog");

/** Runs the step that opens Home or Discover and checks that the page asked for the catalogue once. */
async function opensWithOneCatalogRequest(flow, page, step) {
  const before = await catalogRequests(flow.origin);
  await step();
  assert.equal((await catalogRequests(flow.origin)) - before, 1, `catalogue requests on opening ${page}`);
}

// Every label the game's action button shows from now on, in order.
const recordActionLabels = `(() => {
  const labels = (window.__actionLabels = []);
  const note = () => {
    const label = document.querySelector(".game-action")?.textContent;
    if (label && label !== labels.at(-1)) labels.push(label);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  note();
  return true;
})()`;

const setDownloadFaults = (origin, download) => setFaults(origin, { download });

// The launcher keeps each game in a folder "game-<id>" under its data folder.
function removeGameFolder(id) {
  const dataHome = process.env.XDG_DATA_HOME;
  assert.ok(dataHome, "the flow runs with a data folder of its own");
  const folders = readdirSync(dataHome, { recursive: true }).filter((path) => path.endsWith(`/game-${id}`));
  assert.equal(folders.length, 1, `the game's folder among ${folders}`);
  rmSync(join(dataHome, folders[0]), { recursive: true });
}

test("a player signs in, finds, adds, installs and starts a game, checks for updates and signs out", async () => {
  const flow = await startFlow("player-road");
  try {
    const game = await freeGame(flow.origin);

    await flow.waitForPage("the sign-in screen", `!!document.querySelector('img[src="/sign-in-lock.webp"]')`, { timeoutMs: 60_000 });
    await opensWithOneCatalogRequest(flow, "Home", async () => {
      await flow.evaluate(click("main .cta"));
      await flow.waitForPage("the workspace", `!!document.querySelector(".workspace")`, { timeoutMs: 60_000 });
      await flow.waitForWindowSize(1280, 760);
      await flow.waitForPage("Home with its covers", painted(".home-feed"));
    });
    await flow.screenshot("01-home");

    await opensWithOneCatalogRequest(flow, "Discover", async () => {
      await flow.evaluate(click("nav .rail-item:nth-of-type(2)"));
      await flow.waitForPage("Discover", `!!document.querySelector(".catalog-sort") && ${settledCatalog}`);
    });
    await flow.evaluate(type(".search-field input", "an"));
    const found = await flow.waitForPage("the search results", `${settledCatalog} && ${titles}.length > 0 && ${titles}`);
    assert.ok(found.every((title) => title.toLowerCase().includes("an")), `every result matches: ${found}`);
    await flow.waitForPage("the results' covers", painted(".game-grid"));
    await flow.screenshot("02-search");

    await flow.evaluate(choose(".catalog-sort", "top"));
    await flow.waitForPage("the results sorted by rating", `${settledCatalog} && ${titles}.length > 0`);
    await flow.waitForPage("the sorted covers", painted(".game-grid"));
    await flow.screenshot("03-sorted");

    // The results that fade out ask for nothing of their own.
    await opensWithOneCatalogRequest(flow, "Home from the search results", async () => {
      await flow.evaluate(click("nav .rail-item:nth-of-type(1)"));
      await flow.waitForPage("Home again", painted(".home-feed"));
    });

    await flow.evaluate(type(".search-field input", game.title));
    await flow.waitForPage(`${game.title} in the results`, `${settledCatalog} && ${clickTile(game.title)}`);
    await flow.waitForPage("the game page", `document.querySelector(".game-detail h1")?.textContent === ${js(game.title)}`);
    const addLabel = await flow.evaluate(actionLabel);
    await flow.screenshot("04-game");

    await flow.evaluate(click(".game-action"));
    await flow.waitForPage("the added game offering its install", `!!document.querySelector("main .notice-line")?.textContent && ${actionLabel} !== ${js(addLabel)} && !${busy(".game-action")}`);
    const installLabel = await flow.evaluate(actionLabel);
    await flow.screenshot("05-added");

    // The local platform's archives are under a kilobyte and the launcher
    // reports at most every 75 ms, so the first bytes arrive unreported: the
    // bar waits at 0 % with the size known while the archive holds still, then
    // fills when the rest arrives. The archive holds until the faults change.
    await setDownloadFaults(flow.origin, { stallAfter: 300, stallMs: 120_000 });
    await flow.evaluate(click(".game-action"));
    await flow.evaluate(click("nav .rail-item:nth-of-type(4)"));
    const sizes = `document.querySelector(".download-progress")?.textContent`;
    const started = await flow.waitForPage("the download under way", `${progress} >= 0 && ${progress} < 100 && ${sizes}`, { intervalMs: 50 });
    assert.match(started, /B \/ .*B · \d+%/);
    await flow.screenshot("06-downloading");

    // Back on the game page while the archive holds still: once installed,
    // the button goes from the install's phase straight to Play, offering
    // neither the install again nor a finished phase in between.
    await flow.evaluate(recordActionLabels);
    await flow.evaluate(click(".download-title"));
    await flow.waitForPage("the game page following the install", `document.querySelector(".game-detail h1")?.textContent === ${js(game.title)} && window.__actionLabels.length > 0`);
    // The platform holds every answer to the session until Play shows: the
    // end of the install waits neither for the synchronisation after it,
    // which asks for the library only once the session has answered, nor
    // for the installed list, whose sign-in check asks the platform too.
    await setFaults(flow.origin, { paths: { "/api/me": { hold: true } } });
    const libraryRequests = await requestsTo(flow.origin, "/api/library");
    await setDownloadFaults(flow.origin, {});
    await flow.waitForPage("the game page with Play after the install", `!!document.querySelector(".game-action .lucide-play")`);
    assert.equal(await requestsTo(flow.origin, "/api/library"), libraryRequests, "library requests before Play showed");
    await setFaults(flow.origin, { paths: { "/api/me": null } });
    const labels = await flow.evaluate("window.__actionLabels");
    console.log(`action button: ${labels.join(" → ")}`);

    await flow.evaluate(click("nav .rail-item:nth-of-type(4)"));
    await flow.waitForPage("the finished install", `${progress} === 100 && !document.querySelector(".rail-badge")`);
    const installedPhase = await flow.evaluate(`document.querySelector(".download-line span").textContent`);
    assert.ok(labels.length >= 2, `the button followed the install: ${labels}`);
    for (const passed of [installLabel, installedPhase]) assert.ok(!labels.includes(passed), `${passed} among ${labels}`);
    await flow.screenshot("07-downloads");

    await flow.evaluate(click("nav .rail-item:nth-of-type(3)"));
    await flow.waitForPage("the Installed filter", click(".segmented button:nth-of-type(2)"));
    await flow.waitForPage("the game among the installed ones", `${titles}.includes(${js(game.title)})`);
    await flow.screenshot("08-installed");

    await opensWithOneCatalogRequest(flow, "Home from Library", async () => {
      await flow.evaluate(click("nav .rail-item:nth-of-type(1)"));
      await flow.waitForPage("Home again", painted(".home-feed"));
    });
    await flow.evaluate(click("nav .rail-item:nth-of-type(3)"));
    await flow.waitForPage("Library again", `document.querySelectorAll(".page-screen").length === 1 && !!document.querySelector(".library-page")`);

    await flow.evaluate(clickTile(game.title));
    await flow.waitForPage("the game page with Play", `document.querySelector(".game-detail h1")?.textContent === ${js(game.title)} && document.querySelector(".game-action .lucide-play") && !${busy(".game-action")}`);
    await flow.evaluate(click(".game-action"));
    const reason = await flow.waitForPage("the start failure in the banner", `document.querySelector("[role=alert]")?.textContent`);
    assert.match(reason, /Exec format error/);
    await flow.evaluate(`(() => { document.querySelector("[role=alert] details").open = true; return true; })()`);
    await flow.screenshot("09-play-failed");

    // A game folder removed by hand: the synchronisation when the window
    // regains focus finds it gone, and the game can be installed again.
    removeGameFolder(game.slug);
    await flow.evaluate(`(() => { window.__focusEvents = 0; addEventListener("focus", () => window.__focusEvents++); return true; })()`);
    await flow.refocusWindow();
    await flow.waitForPage("the removed game offering its install", `window.__focusEvents > 0 && ${actionLabel} === ${js(installLabel)} && !${busy(".game-action")}`);
    await flow.screenshot("10-removed-by-hand");

    await flow.evaluate(click(".rail-slot[data-side=end] .rail-item"));
    await flow.waitForPage("the Account page", `!!document.querySelector(".account-panel")`);
    await flow.screenshot("11-account");
    await flow.evaluate(click(".account-actions button"));
    const answer = await flow.waitForPage("the update check's answer", `!document.querySelector("main .animate-spin") && document.querySelector("main h1")?.textContent`);
    await flow.evaluate(`(() => { const details = document.querySelector("main details"); if (details) details.open = true; return true; })()`);
    await settledWindow(flow);
    await flow.screenshot("12-update-check");
    console.log(`update check: ${answer}`);
    await flow.evaluate(click("main button.secondary"));
    await flow.waitForPage("the workspace again", `!!document.querySelector(".account-panel")`, { timeoutMs: 60_000 });

    await flow.evaluate(`${signOutButton}.click()`);
    await flow.waitForPage("the sign-in screen after signing out", `!!document.querySelector('img[src="/sign-in-lock.webp"]')`);
    await settledWindow(flow);
    await flow.screenshot("13-signed-out");
  } finally {
    await flow.stop();
  }
});
