// The window through a whole sign-in: the compact sign-in screen, the browser
// sign-in, the window growing to the workspace, and back after signing out.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startFlow } from "./harness.mjs";

// The two window layouts on a screen that fits both, in logical pixels at scale 1.
const compact = { width: 416, height: 440 };
const expanded = { width: 1280, height: 760 };
const screen = { width: 1440, height: 900 };

const centred = (size) => ({
  x: Math.floor((screen.width - size.width) / 2),
  y: Math.floor((screen.height - size.height) / 2),
  ...size,
});

const signInShown = `!!document.querySelector('img[src="/sign-in-lock.webp"]')`;
const workspaceShown = `!!document.querySelector(".workspace")`;
const signOutButton = `[...document.querySelectorAll("main button")].find((button) => button.querySelector(".lucide-log-out"))`;

test("signing in grows the window to the workspace, signing out shrinks it back", async () => {
  const flow = await startFlow("sign-in-and-out");
  try {
    const opened = await flow.waitForWindowSize(compact.width, compact.height, { timeoutMs: 60_000 });
    assert.deepEqual(opened, centred(compact));
    await flow.waitForPage("the loaded page", `document.readyState === "complete"`, { timeoutMs: 60_000 });
    await flow.screenshot("01-start");

    await flow.waitForPage("the sign-in screen", signInShown, { timeoutMs: 60_000 });
    assert.deepEqual(await flow.windowGeometry(), centred(compact));
    await flow.screenshot("02-sign-in");

    await flow.evaluate(`document.querySelector("main .cta").click()`);
    await flow.waitForPage("the workspace", workspaceShown, { timeoutMs: 60_000 });
    assert.deepEqual(await flow.waitForWindowSize(expanded.width, expanded.height), centred(expanded));
    await flow.screenshot("03-workspace");

    await flow.evaluate(`document.querySelector(".rail-slot[data-side=end] .rail-item").click()`);
    await flow.waitForPage("the sign-out button", `!!${signOutButton}`);
    await flow.evaluate(`${signOutButton}.click()`);
    await flow.waitForPage("the sign-in screen after signing out", signInShown);
    await flow.screenshot("04-signed-out");
    // The window must shrink back to the compact size, not just move.
    assert.deepEqual(await flow.waitForWindowSize(compact.width, compact.height), centred(compact));
  } finally {
    await flow.stop();
  }
});
