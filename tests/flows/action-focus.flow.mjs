// Keyboard focus in the launcher's own engine: a button pressed with the
// keyboard keeps the focus while its action runs and after it has failed, so
// the next key press still starts from it. WebKit drops the focus of a button
// that becomes disabled, which other engines keep.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { busy, clickTile, freeGame, setFaults, startFlow } from "./harness.mjs";

const js = JSON.stringify;
const signInButton = "main .cta";
const actionButton = ".game-action";

async function pressWithKeyboard(flow, selector) {
  const focused = await flow.evaluate(
    `(() => { const button = document.querySelector(${js(selector)}); button.focus(); return document.activeElement === button; })()`,
  );
  assert.ok(focused, `${selector} takes the focus`);
  await flow.pressKey("Return");
}

/** Where the focus is once the page has painted: on the button, or what holds it instead. */
function focusAfterPaint(flow, selector) {
  return flow.evaluate(`new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const active = document.activeElement;
    done(active === document.querySelector(${js(selector)}) ? "the pressed button" : (active?.tagName.toLowerCase() ?? "nothing"));
  })))`);
}

test("sign-in, a failing Add to library and Play keep the focus on the pressed button", async () => {
  const flow = await startFlow("action-focus");
  try {
    const game = await freeGame(flow.origin);

    // A slow exchange holds the sign-in open long enough to look at it.
    await setFaults(flow.origin, { paths: { "/api/auth/launcher/exchange": { delayMs: 10_000 } } });
    await flow.waitForPage("the sign-in screen", `!!document.querySelector('img[src="/sign-in-lock.webp"]')`, { timeoutMs: 60_000 });
    await pressWithKeyboard(flow, signInButton);
    await flow.waitForPage("the sign-in under way", `!!document.querySelector("main .cta .animate-spin")`);
    assert.equal(await focusAfterPaint(flow, signInButton), "the pressed button", "focus while signing in");
    assert.ok(await flow.evaluate(busy(signInButton)), "the sign-in was still under way when the focus was read");
    await setFaults(flow.origin, { clear: true });
    await flow.waitForPage("the workspace", `!!document.querySelector(".workspace")`, { timeoutMs: 60_000 });

    await flow.evaluate(`document.querySelector(".search-field input").focus()`);
    await flow.typeText(game.title);
    // The keys reach the page after the typing tool has ended; a key still on
    // its way would take the page back to the results after the tile's click.
    await flow.waitForPage("the typed title", `document.querySelector(".search-field input").value === ${js(game.title)}`);
    await flow.waitForPage(`${game.title} in the results`, clickTile(game.title));
    await flow.waitForPage("Add to library", `!!document.querySelector(".game-action .lucide-library")`);
    await setFaults(flow.origin, { paths: { [`/api/games/${game.slug}/claim`]: { reply: { status: 500, code: "INTERNAL", message: "Injected fault" } } } });
    await pressWithKeyboard(flow, actionButton);
    await flow.waitForPage("the failed claim", `!!document.querySelector("[role=alert]") && !${busy(actionButton)}`);
    assert.equal(await focusAfterPaint(flow, actionButton), "the pressed button", "focus after a failed Add to library");
    await flow.screenshot("01-claim-failed");

    await setFaults(flow.origin, { clear: true });
    await flow.evaluate(`document.querySelector(".game-action").click()`);
    await flow.waitForPage("Install", `!!document.querySelector(".game-action .lucide-download") && !${busy(actionButton)}`);
    await flow.evaluate(`document.querySelector(".game-action").click()`);
    await flow.waitForPage("Play", `!!document.querySelector(".game-action .lucide-play") && !${busy(actionButton)}`, { timeoutMs: 60_000 });

    // A press right after the one that installed would be taken as its double-click.
    await sleep(1_000);
    // The local platform's builds cannot start here, so Play ends in the banner.
    await pressWithKeyboard(flow, actionButton);
    await flow.waitForPage("the failed start", `!!document.querySelector("[role=alert]") && !${busy(actionButton)}`);
    assert.equal(await focusAfterPaint(flow, actionButton), "the pressed button", "focus after Play");
    await flow.screenshot("02-play-failed");
  } finally {
    await flow.stop();
  }
});
