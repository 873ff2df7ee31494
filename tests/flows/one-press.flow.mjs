// Presses and keyboard focus as a player makes them, through the X server's
// own keyboard and pointer, in the launcher's engine: Tab from the title bar
// onto the rail's first item widens the rail together with the focus ring; a
// double-click on "Install" installs once and stays on the game page; a held
// Enter on "Play" starts the game once. The X server repeats a held key as a
// keyboard does.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";
import { busy, clickTile, freeGame, setFaults, startFlow } from "./harness.mjs";

const run = promisify(execFile);
const js = JSON.stringify;
const actionButton = ".game-action";

/** Runs xdotool commands against the launcher window, `%1` standing for it. */
function onWindow(flow, ...commands) {
  return run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Corvane$", "windowfocus", ...commands], {
    env: { ...process.env, DISPLAY: flow.display },
    timeout: 20_000,
  });
}

/**
 * Double-clicks the middle of the element. The clicks are sent 120 ms apart,
 * well within any double-click time, so that a busy machine that delays the
 * second one still delivers a double-click.
 */
async function doubleClick(flow, selector) {
  const { x, y } = await flow.evaluate(`(() => {
    const box = document.querySelector(${js(selector)}).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  })()`);
  await onWindow(flow, "mousemove", "--window", "%1", "--sync", String(x), String(y), "click", "--repeat", "2", "--delay", "120", "1");
}

// The left rail as drawn now, once the focus has reached its first item.
const railWithHomeFocused = `(() => {
  const home = document.querySelector("nav .rail-item");
  if (document.activeElement !== home) return null;
  const surface = home.closest(".rail-surface");
  return {
    focusRing: home.matches(":focus-visible"),
    width: surface.getBoundingClientRect().width,
    labelOpacity: getComputedStyle(home.querySelector(".rail-label")).opacity,
  };
})()`;

// Counts, from now on, the times the action button started an action (it
// turns busy while one runs), the clicks it received and the Enter keys the page saw.
const countPresses = `(() => {
  const seen = (window.__presses = { actions: 0, clicks: 0, clickCounts: [], repeats: 0, keyups: 0 });
  new MutationObserver((records) => {
    for (const record of records) if (record.target.matches(${js(actionButton)}) && record.oldValue !== "true") seen.actions += 1;
  }).observe(document.body, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ["aria-disabled"] });
  document.addEventListener("click", (event) => {
    if (!event.target.closest(${js(actionButton)})) return;
    seen.clicks += 1;
    seen.clickCounts.push(event.detail);
  }, true);
  document.addEventListener("keydown", (event) => { if (event.key === "Enter" && event.repeat) seen.repeats += 1; }, true);
  document.addEventListener("keyup", (event) => { if (event.key === "Enter") seen.keyups += 1; }, true);
  return true;
})()`;
const presses = "window.__presses";
// The game page is the current screen, not one leaving for another page.
const gamePageShown = `!!document.querySelector(".game-detail") && !document.querySelector(".game-detail").closest("[inert]")`;

async function downloadRequests(origin, slug) {
  const requests = await (await fetch(`${origin}/__stub/requests`)).json();
  return requests.filter((request) => request.path === `/api/games/${slug}/download`).length;
}

test("Tab onto the rail widens it at once, and a held key or a double-click acts once", async () => {
  const flow = await startFlow("one-press");
  try {
    const game = await freeGame(flow.origin);
    await flow.waitForPage("the sign-in screen", `!!document.querySelector('img[src="/sign-in-lock.webp"]')`, { timeoutMs: 60_000 });
    await flow.evaluate(`(document.querySelector("main .cta").click(), true)`);
    await flow.waitForPage("the workspace", `!!document.querySelector(".workspace")`, { timeoutMs: 60_000 });
    await flow.waitForWindowSize(1280, 760);

    // The title bar's last control, then the rail's first item.
    await flow.evaluate(`(document.querySelector(".title-bar .window-close").focus(), true)`);
    await flow.pressKey("Tab");
    const rail = await flow.waitForPage("Home focused", railWithHomeFocused, { intervalMs: 20 });
    assert.deepEqual(rail, { focusRing: true, width: 226, labelOpacity: "1" }, "the rail as the focus reached Home");
    await flow.screenshot("01-rail-keyboard-focus");

    await flow.evaluate(`(document.querySelector(".search-field input").focus(), true)`);
    await flow.typeText(game.title);
    await flow.waitForPage("the typed title", `document.querySelector(".search-field input").value === ${js(game.title)}`);
    await flow.waitForPage(`${game.title} in the results`, clickTile(game.title));
    await flow.waitForPage("Add to library", `!!document.querySelector(".game-action .lucide-library")`);
    await flow.evaluate(`(document.querySelector(${js(actionButton)}).click(), true)`);
    await flow.waitForPage("Install", `!!document.querySelector(".game-action .lucide-download") && !${busy(actionButton)}`);
    await flow.evaluate(countPresses);

    // A slow download keeps the job queued while the second click lands.
    await setFaults(flow.origin, { paths: { [`/api/games/${game.slug}/download`]: { delayMs: 3_000 } } });
    await doubleClick(flow, actionButton);
    const clickCounts = await flow.waitForPage("both clicks on Install", `${presses}.clicks === 2 && ${presses}.clickCounts`);
    assert.ok(await flow.evaluate(gamePageShown), `the game page stays after a double-click on Install (click counts ${clickCounts})`);
    await flow.screenshot("02-install-double-click");
    await setFaults(flow.origin, { clear: true });
    await flow.waitForPage("Play", `!!document.querySelector(".game-action .lucide-play") && !${busy(actionButton)}`, { timeoutMs: 60_000 });
    assert.equal(await downloadRequests(flow.origin, game.slug), 1, "downloads after a double-click on Install");

    // The local platform's builds cannot start here: a start ends in the banner, and the button is free again.
    await flow.evaluate(`(${presses}.actions = 0, document.querySelector(${js(actionButton)}).focus(), true)`);
    await onWindow(flow, "keydown", "Return", "sleep", "1.5", "keyup", "Return");
    await flow.waitForPage("the released key", `${presses}.keyups === 1`);
    await flow.waitForPage("the start settled", `!!document.querySelector("[role=alert]") && !${busy(actionButton)}`);
    const seen = await flow.evaluate(presses);
    assert.ok(seen.repeats > 0, "the held key repeated");
    assert.equal(seen.actions, 1, `starts after a held Enter on Play: ${JSON.stringify(seen)}`);
    await flow.screenshot("03-play-pressed");
  } finally {
    await flow.stop();
  }
});
