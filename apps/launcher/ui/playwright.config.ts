import { execFileSync } from "node:child_process";
import { defineConfig } from "@playwright/test";

// Screens are checked in Debian's Chromium; Playwright never downloads a browser of its own.
const artifacts = "../../../artifacts/ui";

// A port the system has just handed out, so two runs on one machine never meet. The runner picks
// it once; its workers read the same value from the environment they inherit.
function freePort(): string {
  const probe =
    "const s=require('node:net').createServer();" +
    "s.listen(0,'127.0.0.1',()=>{process.stdout.write(String(s.address().port));s.close();});";
  return execFileSync(process.execPath, ["-e", probe], { encoding: "utf8" }).trim();
}
const port = (process.env.CORVANE_UI_PORT ??= freePort());
const origin = `http://127.0.0.1:${port}`;

export default defineConfig({
  testDir: "./e2e",
  testMatch: /.*\.e2e\.ts$/,
  outputDir: `${artifacts}/results`,
  fullyParallel: true,
  workers: process.env.CI ? 2 : 4,
  timeout: 30_000,
  reporter: [["list"]],
  use: {
    baseURL: origin,
    viewport: { width: 416, height: 440 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
  },
  webServer: {
    command: `npx vite --port ${port} --strictPort --host 127.0.0.1`,
    url: origin,
    reuseExistingServer: false,
    timeout: 60_000,
  },
});
