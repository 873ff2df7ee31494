import { execFileSync } from "node:child_process";
import { availableParallelism } from "node:os";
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

// The screens load the bundle the launcher embeds, served as built files: the dev server would
// transform every module again for every page. scripts/test has just built it with the launcher
// and says so; a run of its own builds it first, so it never checks a stale bundle.
const preview = `npx vite preview --port ${port} --strictPort --host 127.0.0.1`;
const serve = process.env.CORVANE_UI_BUILT ? preview : `npm run build --silent && ${preview}`;

export default defineConfig({
  testDir: "./e2e",
  testMatch: /.*\.e2e\.ts$/,
  outputDir: `${artifacts}/results`,
  fullyParallel: true,
  // One browser for each core this run may use: the count respects CPU affinity, so a run
  // confined to two cores of a busy machine does not start more pages than it can paint.
  workers: availableParallelism(),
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
    command: serve,
    url: origin,
    reuseExistingServer: false,
    // Time for the bundle's build when the run makes its own.
    timeout: 180_000,
  },
});
