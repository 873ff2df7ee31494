// The compact screens and the workspace frame as a player sees them, in every
// language, with the shared shell mock answering the launcher's commands.
import AxeBuilder from "@axe-core/playwright";
import { type Page, expect, test } from "@playwright/test";
import { catalogItem, libraryEntry, user } from "../src/test-support/fixtures";
import { type PageAnswer, installPageShell, value } from "./support/pageShell";

const shots = "../../../artifacts/ui/screens";
const locales = ["ru", "en", "uk"] as const;
type Locale = (typeof locales)[number];

const release = {
  status: "available",
  version: "0.2.0",
  currentVersion: "0.1.5",
  notes: "Faster start-up.\nThe library remembers its filter.\nFixes for the download queue.",
};

const signedIn: Record<string, PageAnswer> = {
  session: value(user({ name: "Anna Smith" })),
  library: value([
    libraryEntry({ slug: "ember-tide", title: "Ember Tide", coverUrl: "/placeholder.svg" }),
    libraryEntry({ slug: "quiet-orbit", title: "Quiet Orbit", coverUrl: "/placeholder.svg" }),
  ]),
  installed: value([{ slug: "ember-tide", playable: true }]),
  catalog: value({
    items: [
      catalogItem({ slug: "ember-tide", title: "Ember Tide", coverUrl: "/placeholder.svg", coverLargeUrl: null }),
      catalogItem({ slug: "quiet-orbit", title: "Quiet Orbit", coverUrl: "/placeholder.svg", coverLargeUrl: null }),
      catalogItem({ slug: "salt-and-signal", title: "Salt and Signal", coverUrl: "/placeholder.svg", coverLargeUrl: null }),
    ],
    page: 1,
    hasMore: false,
  }),
};

async function open(page: Page, locale: Locale, answers: Record<string, PageAnswer>) {
  await installPageShell(page, { random: 0.5, answers: { get_preferences: value({ locale, soundsOn: true }), ...answers } });
  await page.goto("/");
}

async function shoot(page: Page, name: string) {
  // Let fades and the progress bar's own transition finish first.
  await page.waitForTimeout(350);
  await page.screenshot({ path: `${shots}/${name}.png` });
}

for (const locale of locales) {
  test.describe(`compact screens, ${locale}`, () => {
    test("start-up: the update check with a joke", async ({ page }) => {
      await open(page, locale, { check_launcher_update: { hold: true } });
      await expect(page.locator(".startup-announcement")).not.toBeEmpty();
      await shoot(page, `startup-checking-${locale}`);
    });

    test("start-up: restoring the session", async ({ page }) => {
      await open(page, locale, { session: { hold: true } });
      await expect(page.locator(".startup-announcement")).toHaveText(/…/);
      await shoot(page, `startup-restoring-${locale}`);
    });

    test("start-up: opening the launcher for a signed-in player", async ({ page }) => {
      await open(page, locale, { ...signedIn, set_window_layout: { hold: true } });
      await expect(page.locator(".startup-announcement")).toHaveText(/…/);
      await shoot(page, `startup-opening-${locale}`);
    });

    test("start-up: a manual update check, without a joke", async ({ page }) => {
      await page.setViewportSize({ width: 1280, height: 760 });
      await open(page, locale, { ...signedIn, check_launcher_update: { calls: [value({ status: "current" }), { hold: true }] } });
      await page.locator(".rail-footer .rail-item").click();
      // No joke: the line shows what screen readers are told.
      await expect(page.locator(".startup-announcement")).not.toBeEmpty();
      await expect(page.locator(".startup-status")).toHaveText((await page.locator(".startup-announcement").textContent())!);
      await page.setViewportSize({ width: 416, height: 440 });
      await shoot(page, `startup-manual-check-${locale}`);
    });

    test("sign-in: idle and pending", async ({ page }) => {
      await open(page, locale, { browser_sign_in: { hold: true } });
      const signIn = page.locator("main .cta");
      await expect(signIn).toBeEnabled();
      await shoot(page, `sign-in-idle-${locale}`);

      await signIn.click();
      await expect(signIn).toBeDisabled();
      await shoot(page, `sign-in-pending-${locale}`);
    });

    test("sign-in: failed", async ({ page }) => {
      await open(page, locale, {
        browser_sign_in: { error: "Cannot reach Corvane: Connection refused (os error 111)" },
      });
      await page.locator("main .cta").click();
      await page.locator("main details summary").click();
      await expect(page.locator("main details")).toContainText("Connection refused");
      await shoot(page, `sign-in-error-${locale}`);
    });

    test("updater: available with notes", async ({ page }) => {
      await open(page, locale, { check_launcher_update: value(release) });
      await expect(page.locator("main h1")).toBeVisible();
      await shoot(page, `updater-available-${locale}`);
    });

    const installs: [string, PageAnswer][] = [
      ["downloading-bar", { send: { key: "events", messages: [{ phase: "downloading", received: 12_400_000, total: 31_000_000 }] } }],
      ["downloading-megabytes", { send: { key: "events", messages: [{ phase: "downloading", received: 12_345_678, total: null }] } }],
      ["installing", { send: { key: "events", messages: [{ phase: "installing" }] } }],
      ["restarting", { send: { key: "events", messages: [{ phase: "installing" }, { phase: "restarting" }] } }],
      ["install-error", { error: "Update signature does not match" }],
    ];
    for (const [name, install] of installs) {
      test(`updater: ${name}`, async ({ page }) => {
        await open(page, locale, { check_launcher_update: value(release), install_launcher_update: install });
        await page.locator("main .cta").click();
        if (name === "install-error") await page.locator("main details summary").click();
        await shoot(page, `updater-${name}-${locale}`);
      });
    }

    const manualChecks: [string, PageAnswer][] = [
      ["current", value({ status: "current" })],
      ["unconfigured", value({ status: "unconfigured" })],
      ["check-error", { error: "Cannot reach the update feed" }],
    ];
    for (const [name, check] of manualChecks) {
      test(`updater: ${name} after a manual check`, async ({ page }) => {
        await page.setViewportSize({ width: 1280, height: 760 });
        await open(page, locale, { ...signedIn, check_launcher_update: check });
        await page.locator(".rail-footer .rail-item").click();
        if (name === "check-error") await page.locator("main details summary").click();
        await expect(page.locator("main h1")).toBeVisible();
        await page.setViewportSize({ width: 416, height: 440 });
        await shoot(page, `updater-${name}-${locale}`);
      });
    }
  });

  test.describe(`workspace frame, ${locale}`, () => {
    const sizes = [
      { name: "expanded", width: 1280, height: 760 },
      { name: "980", width: 980, height: 700 },
      { name: "680", width: 680, height: 640 },
      { name: "compact", width: 416, height: 440 },
    ];
    for (const size of sizes) {
      test(`at ${size.name}`, async ({ page }) => {
        await page.setViewportSize({ width: size.width, height: size.height });
        await open(page, locale, { ...signedIn, install_game: { hold: true } });
        await expect(page.locator(".workspace")).toBeVisible();
        await shoot(page, `workspace-${size.name}-${locale}`);
      });
    }

    test("with the error banner open and the right rail widened", async ({ page }) => {
      await page.setViewportSize({ width: 1280, height: 760 });
      await open(page, locale, { ...signedIn, game: { error: "Game not found" } });
      await page.locator(".rail-group .rail-item").nth(1).click();
      await expect(page.locator("[role=alert]")).toBeVisible();
      await page.locator("[role=alert] summary").click();
      await page.locator(".rail-slot[data-side=end] .rail-surface").hover();
      await shoot(page, `workspace-error-${locale}`);
    });
  });
}

test.describe("reduced motion", () => {
  const busyScreens: [string, Record<string, PageAnswer>, (page: Page) => Promise<void>][] = [
    ["the start-up indicator", { check_launcher_update: { hold: true } }, async () => {}],
    ["the sign-in loader", { browser_sign_in: { hold: true } }, (page) => page.locator("main .cta").click()],
    [
      "the updater loader",
      { check_launcher_update: value(release), install_launcher_update: { send: { key: "events", messages: [{ phase: "installing" }] } } },
      (page) => page.locator("main .cta").click(),
    ],
  ];
  for (const [name, answers, reach] of busyScreens) {
    test(`${name} stands still`, async ({ page }) => {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await open(page, "en", answers);
      await expect(page.locator("main")).toBeVisible();
      await reach(page);
      await expect(page.locator("main svg, .startup-indicator").first()).toBeVisible();
      const running = () =>
        page.evaluate(() =>
          document.getAnimations().flatMap((animation) => (animation.playState === "running" ? [(animation as CSSAnimation).animationName ?? "script"] : [])),
        );
      await expect.poll(running).toEqual([]);
    });
  }
});

test.describe("keyboard and assistive technology", () => {
  for (const [name, viewport, answers] of [
    ["sign-in", { width: 416, height: 440 }, {}],
    ["updater", { width: 416, height: 440 }, { check_launcher_update: value(release) }],
    ["workspace", { width: 1280, height: 760 }, signedIn],
  ] as const) {
    test(`${name}: no serious accessibility findings, and a visible focus ring`, async ({ page }) => {
      await page.setViewportSize(viewport);
      await open(page, "en", answers);
      await expect(page.locator("main").first()).toBeVisible();
      await page.waitForTimeout(350);
      const { violations } = await new AxeBuilder({ page }).analyze();
      const serious = violations.filter((violation) => violation.impact === "serious" || violation.impact === "critical");
      expect(serious.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target).join(", ")}`)).toEqual([]);

      // From the language picker onwards, the first key presses reach the title bar's controls.
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      await shoot(page, `focus-${name}`);
    });
  }

  test("workspace: Tab from the title bar onto Home widens the rail with its labels at once", async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 760 });
    await open(page, "en", signedIn);
    await page.locator(".title-bar button").last().focus();
    await page.keyboard.press("Tab");
    const rail = await page.locator("nav .rail-item").first().evaluate((home) => ({
      focused: home === document.activeElement && home.matches(":focus-visible"),
      width: home.closest(".rail-surface")!.getBoundingClientRect().width,
      labelOpacity: getComputedStyle(home.querySelector(".rail-label")!).opacity,
    }));
    expect(rail).toEqual({ focused: true, width: 226, labelOpacity: "1" });
    await shoot(page, "focus-rail-home");
  });

  test("sign-in: the primary button's focus ring stands out from its fill", async ({ page }) => {
    await open(page, "en", {});
    const button = page.locator("main .cta");
    await expect(button).toBeVisible();
    for (let presses = 0; presses < 8 && !(await button.evaluate((element) => element === document.activeElement)); presses++) {
      await page.keyboard.press("Tab");
    }
    const look = await button.evaluate((element) => {
      const style = getComputedStyle(element);
      return { focusVisible: element.matches(":focus-visible"), ring: style.outlineColor, fill: style.backgroundColor };
    });
    expect(look.focusVisible).toBe(true);
    expect(look.ring).not.toBe(look.fill);
    await shoot(page, "focus-sign-in-button");
  });
});
