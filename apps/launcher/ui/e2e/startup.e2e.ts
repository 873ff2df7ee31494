import { expect, test } from "@playwright/test";

test("the start-up screen paints in a plain browser", async ({ page }) => {
  await page.goto("/");
  await expect(page.locator("body")).not.toBeEmpty();
  await page.screenshot({ path: "../../../artifacts/ui/startup.png" });
});
