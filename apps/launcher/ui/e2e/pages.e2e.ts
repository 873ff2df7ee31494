// Every workspace page as a player sees it, in every language and at the
// window's full size and both narrow breakpoints, with an accessibility scan
// of each. The shared shell mock answers the launcher's commands; the
// catalogue, game pages and installs are answered by their arguments here.
import AxeBuilder from "@axe-core/playwright";
import { type Page, expect, test } from "@playwright/test";
import { type PageAnswer, installPageShell, value } from "./support/pageShell";
import { type Locale, type PlatformContent, platformContent } from "./support/pagesContent";

const shots = "../../../artifacts/ui/pages";
const locales: Locale[] = ["ru", "en", "uk"];
const sizes = [
  { name: "1280", width: 1280, height: 760 },
  { name: "980", width: 980, height: 700 },
  { name: "680", width: 680, height: 640 },
];

/** How each game's install ends: progress messages, then held, finished or failed with the text. */
type InstallPlan = { messages: unknown[]; outcome: "hold" | "ok" | { error: string } };

const installs: Record<string, InstallPlan> = {
  "copper-lanterns": { messages: [{ phase: "Downloading", received: 0, total: 48_234_496 }, { phase: "Installing", received: 48_234_496, total: 48_234_496 }], outcome: "ok" },
  "ember-tide": {
    messages: [{ phase: "Downloading", received: 9_437_184, total: 734_003_200 }],
    outcome: { error: "Download is not the declared size: expected 734003200 bytes, got 9437184" },
  },
  "night-ferry": { messages: [{ phase: "Downloading", received: 1_288_490_189, total: 3_221_225_472 }], outcome: "hold" },
};

/** Runs in the page: answers catalog, game and install_game by their arguments, the rest from the shared table. */
function answerByArguments({ content, plans, perPage }: { content: PlatformContent; plans: Record<string, InstallPlan>; perPage: number }) {
  type Bridge = { reply(text: string): Promise<string> };
  const scope = window as unknown as { webkit: { messageHandlers: { corvane: Bridge } }; __corvaneDeliver?: (id: number, payload: unknown) => void };
  const handler = scope.webkit.messageHandlers.corvane;
  const fromTable = handler.reply.bind(handler);
  const ok = (answer: unknown) => JSON.stringify({ ok: answer });
  const failed = (text: string) => JSON.stringify({ error: text });
  const share = (item: { positiveCount: number; reviewCount: number }) => (item.reviewCount ? item.positiveCount / item.reviewCount : 0);
  const orders: Record<string, (a: PlatformContent["catalog"][number], b: PlatformContent["catalog"][number]) => number> = {
    new: (a, b) => String(b.publishedAt).localeCompare(String(a.publishedAt)),
    popular: (a, b) => b.reviewCount - a.reviewCount,
    top: (a, b) => share(b) - share(a),
  };

  handler.reply = async (text: string) => {
    const { command, args } = JSON.parse(text) as { command: string; args: Record<string, unknown> };
    if (command === "catalog") {
      const query = String(args.query).trim().toLowerCase();
      const page = Number(args.page);
      const found = content.catalog.filter((item) => item.title.toLowerCase().includes(query)).sort(orders[String(args.sort)]);
      return ok({ items: found.slice((page - 1) * perPage, page * perPage), page, hasMore: found.length > page * perPage });
    }
    if (command === "game") {
      const page = content.pages[String(args.id)];
      return page ? ok(page) : failed("Game not found");
    }
    if (command === "install_game" && plans[String(args.id)]) {
      const plan = plans[String(args.id)]!;
      const channel = Number(String(args.updates).split(":")[1]);
      plan.messages.forEach((message, index) => scope.__corvaneDeliver?.(channel, { index, message }));
      if (plan.outcome === "hold") return new Promise<string>(() => {});
      return plan.outcome === "ok" ? ok(null) : failed(plan.outcome.error);
    }
    return fromTable(text);
  };
}

async function open(page: Page, locale: Locale, answers: Record<string, PageAnswer> = {}) {
  const content = platformContent(locale);
  await installPageShell(page, {
    random: 0.5,
    answers: {
      get_preferences: value({ locale, soundsOn: false }),
      session: value(content.user),
      library: value(content.library),
      installed: value(content.installed),
      ...answers,
    },
  });
  await page.addInitScript(answerByArguments, { content, plans: installs, perPage: 10 });
  await page.goto("/");
  await expect(page.locator(".workspace")).toBeVisible();
  return content;
}

async function settle(page: Page) {
  // Page switches and covers fade in over 0.2 s; the pictures are data addresses.
  await page.waitForFunction(() => [...document.images].every((image) => image.complete || image.loading === "lazy"));
  await page.waitForTimeout(400);
}

async function shoot(page: Page, name: string) {
  await settle(page);
  await page.screenshot({ path: `${shots}/${name}.png` });
}

async function scan(page: Page, what: string) {
  const results = await new AxeBuilder({ page }).analyze();
  const grave = results.violations
    .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  expect(grave, `accessibility of ${what}`).toEqual([]);
}

/** Opens a page from the left rail, then leaves the rail so it folds back. */
async function nav(page: Page, index: number) {
  await page.locator("nav .rail-item").nth(index).click();
  await leaveRails(page);
}

async function leaveRails(page: Page) {
  const viewport = page.viewportSize()!;
  await page.mouse.move(viewport.width / 2, viewport.height - 4);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.closest(".rail-slot") && (document.activeElement as HTMLElement).blur());
}
/** From now on every catalogue call gets this reply, as the bridge carries it. */
async function answerCatalogWith(page: Page, reply: { ok: unknown } | { error: string }) {
  await page.evaluate((reply) => {
    const handler = (window as unknown as { webkit: { messageHandlers: { corvane: { reply(text: string): Promise<string> } } } }).webkit.messageHandlers.corvane;
    const answer = handler.reply.bind(handler);
    handler.reply = async (text) => (JSON.parse(text).command === "catalog" ? JSON.stringify(reply) : answer(text));
  }, reply);
}

const openFromLibrary = async (page: Page, title: string) => {
  await nav(page, 2);
  await page.locator(".game-card", { hasText: title }).click();
  await expect(page.locator(".game-detail h1")).toHaveText(title);
};

for (const locale of locales) {
  for (const size of sizes) {
    test(`pages in ${locale} at ${size.name} px`, async ({ page }) => {
      // Thirteen settled screenshots and up to eight full accessibility scans: on two cores
      // shared with other jobs one size took 70 s without a scan, and longer than 90 s with them.
      test.setTimeout(180_000);
      const at = `${locale}-${size.name}`;
      // Every page is scanned in every language at full size, and at the narrow sizes in one language.
      const check = size.name === "1280" || locale === "en" ? scan : async () => {};
      await page.setViewportSize({ width: size.width, height: size.height });
      await open(page, locale);

      await expect(page.locator(".home-feed")).toBeVisible();
      await shoot(page, `home-${at}`);
      await check(page, `home ${at}`);

      await nav(page, 1);
      await expect(page.locator(".catalog-pager")).toBeVisible();
      await shoot(page, `discover-${at}`);
      await check(page, `discover ${at}`);

      await page.locator(".search-field input").fill("or");
      await expect(page.locator(".game-card")).toHaveCount(2);
      await shoot(page, `search-${at}`);

      await nav(page, 2);
      await expect(page.locator(".game-card")).toHaveCount(5);
      await shoot(page, `library-${at}`);
      await check(page, `library ${at}`);

      await openFromLibrary(page, "Ember Tide");
      await shoot(page, `game-${at}`);
      await check(page, `game ${at}`);

      await page.locator(".game-gallery-item").nth(1).click();
      await expect(page.locator("dialog.game-viewer")).toBeVisible();
      await page.keyboard.press("ArrowRight");
      await shoot(page, `game-viewer-${at}`);
      await check(page, `screenshot viewer ${at}`);
      await page.keyboard.press("Escape");
      await expect(page.locator("dialog.game-viewer")).toHaveCount(0);

      // Three installs: one fails, one finishes, one keeps downloading.
      await page.locator(".game-action").click();
      await expect(page.locator("[role=alert]")).toBeVisible();
      await openFromLibrary(page, "Copper Lanterns");
      await page.locator(".game-action").click();
      await openFromLibrary(page, "Night Ferry");
      await page.locator(".game-action").click();
      await expect(page.locator(".game-action")).toBeEnabled();
      await shoot(page, `game-downloading-${at}`);

      await nav(page, 3);
      await expect(page.locator(".download-row")).toHaveCount(3);
      await page.locator(".download-row details summary").click();
      await shoot(page, `downloads-${at}`);
      await check(page, `downloads ${at}`);

      await nav(page, 0);
      await page.locator(".home-download").scrollIntoViewIfNeeded();
      await shoot(page, `home-downloading-${at}`);

      await page.locator(".rail-slot[data-side=end] .rail-item").first().click();
      await leaveRails(page);
      await expect(page.locator(".account-panel")).toBeVisible();
      await shoot(page, `account-${at}`);
      await check(page, `account ${at}`);
    });
  }

  test(`an installed game that cannot start, with its whole description, in ${locale}`, async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 760 });
    await open(page, locale);
    await openFromLibrary(page, "Hollow Signal");
    await expect(page.locator(".game-no-entry")).toBeVisible();
    await shoot(page, `game-no-entry-${locale}`);
    await page.locator(".game-about").scrollIntoViewIfNeeded();
    await shoot(page, `game-about-${locale}`);
  });

  test(`catalogue failure and empty states in ${locale}`, async ({ page }) => {
    // Two full accessibility scans and four settled screenshots at full size: on two cores
    // shared with other jobs that took 51 s.
    test.setTimeout(90_000);
    await page.setViewportSize({ width: 1280, height: 760 });
    await open(page, locale, { library: value([]), installed: value([]) });
    await page.locator(".search-field input").fill("zzz");
    await expect(page.locator(".empty-state")).toBeVisible();
    await shoot(page, `search-empty-${locale}`);

    await nav(page, 2);
    await expect(page.locator(".empty-state")).toBeVisible();
    await shoot(page, `library-empty-${locale}`);
    await nav(page, 3);
    await shoot(page, `downloads-empty-${locale}`);
    await scan(page, `empty downloads ${locale}`);

    // A catalogue answer of the wrong shape shows the schema's own issue list.
    await answerCatalogWith(page, { ok: { items: [{ slug: "x" }], page: 1, hasMore: false } });
    await nav(page, 1);
    await expect(page.locator(".empty-state details")).toBeVisible();
    await page.locator(".empty-state details summary").click();
    await shoot(page, `catalog-unavailable-${locale}`);
    await scan(page, `catalogue failure ${locale}`);
  });
}

test("on Catalog unavailable, Retry comes before Details on screen and for the keyboard", async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 760 });
  await open(page, "en");
  await answerCatalogWith(page, { error: "Cannot reach Corvane: timed out" });
  await nav(page, 1);
  const retry = page.locator(".empty-state").getByRole("button", { name: "Retry" });
  const details = page.locator(".empty-state summary");
  await expect(retry).toBeVisible();
  expect((await retry.boundingBox())!.y).toBeLessThan((await details.boundingBox())!.y);

  await retry.focus();
  await page.keyboard.press("Tab");
  await expect(details).toBeFocused();
});

test.describe("look", () => {
  test.describe.configure({ timeout: 60_000 });

  test("the workspace gradient ends in the workspace's own background", async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 760 });
    await open(page, "en");
    const { gradient, background } = await page.locator(".launcher-window[data-workspace]").evaluate((window) => {
      const probe = window.appendChild(document.createElement("div"));
      probe.style.color = "var(--color-background)";
      const background = getComputedStyle(probe).color;
      probe.remove();
      return { gradient: getComputedStyle(window).backgroundImage, background };
    });
    expect(gradient).toContain("linear-gradient(");
    expect(gradient.endsWith(`${background})`), `${gradient} ends in ${background}`).toBe(true);
  });

  test("About this game is 76 characters of its own text wide at most", async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 760 });
    await open(page, "en");
    await openFromLibrary(page, "Ember Tide");
    const { measure, characters } = await page.locator(".game-description").evaluate((text) => {
      const probe = text.appendChild(document.createElement("span"));
      probe.style.whiteSpace = "nowrap";
      probe.textContent = "0".repeat(76);
      const characters = probe.getBoundingClientRect().width;
      probe.remove();
      return { measure: Number.parseFloat(getComputedStyle(text).maxWidth), characters };
    });
    expect(Math.abs(measure - characters), `${measure} px against ${characters} px`).toBeLessThan(1);
  });
});

// A press that disables the focused arrow must leave the keyboard where it was.
test("arrows hand the keyboard focus on at their ends, and the viewer's keys work wherever focus is", async ({ page }) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1280, height: 760 });
  await open(page, "en");
  const carousel = page.getByRole("region", { name: "New releases" });
  await carousel.getByRole("button", { name: "Next games" }).focus();
  const steps = (await carousel.locator(".carousel-item").count()) - 3;
  for (let step = 0; step < steps; step++) await page.keyboard.press("Enter");
  await expect(carousel.getByRole("button", { name: "Next games" })).toBeDisabled();
  await expect(carousel.getByRole("button", { name: "Previous games" })).toBeFocused();

  await openFromLibrary(page, "Ember Tide");
  const gallery = page.locator("section.game-gallery");
  await gallery.getByRole("button", { name: "Next screenshot" }).focus();
  await page.keyboard.press("Enter");
  await expect(gallery.getByRole("button", { name: "Next screenshot" })).toBeDisabled();
  await expect(gallery.getByRole("button", { name: "Previous screenshot" })).toBeFocused();

  await page.getByRole("button", { name: "Open screenshot 3" }).click();
  const viewer = page.getByRole("dialog", { name: "Screenshots" });
  const counter = viewer.locator(".game-viewer-counter");
  await viewer.getByRole("button", { name: "Next screenshot" }).click();
  await expect(counter).toHaveText("4 / 4");
  await expect(viewer.getByRole("button", { name: "Previous screenshot" })).toBeFocused();
  await page.keyboard.press("ArrowLeft");
  await expect(counter).toHaveText("3 / 4");

  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press("ArrowRight");
  await expect(counter).toHaveText("4 / 4");
});
