// A small harness for end-to-end flows in the real launcher window: a private
// X display, the local platform on a loopback port, the stand-in browser as
// the player's browser, and the launcher started with WebKit's remote
// inspector so a flow can read and operate the page as built.
//
// Run flows inside tests/keyring/with-private-keyring: it gives this process a
// throwaway HOME and an unlocked keyring on a private session bus, which the
// launcher uses to keep its sign-in. Paths come from the environment that
// CTest sets: CORVANE_LAUNCHER, CORVANE_PLATFORM_STUB, CORVANE_SOURCE_DIR,
// CORVANE_ARTIFACTS_DIR.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, openSync, readFileSync, rmSync, writeFileSync, closeSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { PageDriver } from "../../tools/page-driver/page-driver.mjs";

const run = promisify(execFile);

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`flow harness: ${name} is not set`);
  return value;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The launcher's exit status when it fails before its window exists.
const launcherStartFailure = 101;

/** A flow cannot go on: the launcher's process is gone. */
class LauncherEnded extends Error {}

/**
 * Polls `probe` until it gives a truthy value, and returns that value; fails after `timeoutMs`,
 * or at once when the launcher has ended by itself.
 */
export async function waitFor(what, probe, { timeoutMs = 30_000, intervalMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      if (error instanceof LauncherEnded) throw error;
      last = error instanceof Error ? error.message : error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
    }
    await sleep(intervalMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Ends a child we started and waits for it, killing it when it does not listen. */
async function end(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.stopping = true;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await exited;
  clearTimeout(timer);
}

// Once in a while a fresh X server cannot be opened by a client; it is then
// started anew, before the launcher runs on it.
async function startDisplay(scratch) {
  for (let attempt = 1; ; attempt += 1) {
    const started = await startDisplayOnce(scratch).catch((error) => ({ error }));
    if (!started.error) return started;
    if (attempt === 3) throw started.error;
  }
}

async function startDisplayOnce(scratch) {
  // Xvfb writes the display number it chose to this descriptor once it is ready.
  const numberFile = join(scratch, "display");
  const fd = openSync(numberFile, "w");
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", fd],
  });
  closeSync(fd);
  try {
    const number = await waitFor("the private X display", () => server.exitCode === null && readFileSync(numberFile, "utf8").trim(), {
      timeoutMs: 15_000,
      intervalMs: 50,
    });
    const display = `:${number}`;
    await waitFor("a client on the private X display", () => run("xprop", ["-display", display, "-root"]).then(() => true), {
      timeoutMs: 10_000,
      intervalMs: 100,
    });
    return { server, display };
  } catch (error) {
    await end(server);
    throw error;
  }
}

async function startPlatform(stubPath) {
  const stub = spawn(stubPath, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const origin = await new Promise((resolve, reject) => {
    let output = "";
    stub.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /listening on (\S+)/.exec(output);
      if (match) resolve(match[1]);
    });
    stub.once("exit", (code) => reject(new Error(`the local platform ended with ${code}: ${output}`)));
  });
  return { stub, origin };
}

// With a display, xdg-open asks the desktop's registered web-link handler
// before $BROWSER; the throwaway user names the stand-in as theirs.
function registerStandInBrowser(sourceDir, home) {
  const browser = join(sourceDir, "tools/stand-in-browser/stand-in-browser");
  const applications = join(home.data, "applications");
  mkdirSync(applications, { recursive: true });
  mkdirSync(home.config, { recursive: true });
  writeFileSync(
    join(applications, "stand-in-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`,
  );
  writeFileSync(join(home.config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n");
  return browser;
}

/** Tells the local platform which faults to inject into the requests that follow. */
export async function setFaults(origin, faults) {
  const reply = await fetch(`${origin}/__stub/faults`, { method: "POST", body: JSON.stringify(faults) });
  if (reply.status !== 200) throw new Error(`the local platform refused the faults: ${reply.status} ${await reply.text()}`);
}

/** A free game of the local platform's catalogue. */
export async function freeGame(origin) {
  const catalog = await (await fetch(`${origin}/api/catalog?page=1&sort=new`)).json();
  const game = catalog.items.find((item) => item.isFree);
  if (!game) throw new Error("the local platform offers no free game");
  return game;
}

/** A page expression that opens the game tile with this title; false while none shows it. */
export const clickTile = (title) =>
  `(() => { const tile = [...document.querySelectorAll(".game-card")].find((card) => card.querySelector(".game-card-title").textContent === ${JSON.stringify(title)}); tile?.click(); return !!tile; })()`;

/** A page expression: the button takes no press now, disabled or waiting on its own action. */
export const busy = (selector) => `document.querySelector(${JSON.stringify(selector)}).matches(":disabled, [aria-disabled=true]")`;

export class Flow {
  #children;
  #scratch;
  #launcherEnv;
  #launcherPath;
  #page;
  #ended = null;
  launcher;

  constructor({ name, display, origin, inspectorPort, artifacts, children, scratch, launcherEnv, launcherPath }) {
    this.name = name;
    this.display = display;
    this.origin = origin;
    this.inspectorPort = inspectorPort;
    this.artifacts = artifacts;
    this.#children = children;
    this.#scratch = scratch;
    this.#launcherEnv = launcherEnv;
    this.#launcherPath = launcherPath;
    this.#page = new PageDriver(inspectorPort);
  }

  /** Starts the launcher (again, after `stopLauncher`); its user, keyring and platform stay. */
  startLauncher({ displayTries = 3 } = {}) {
    const launcher = spawn(this.#launcherPath, [], { env: this.#launcherEnv, stdio: ["ignore", "inherit", "pipe"] });
    // Once in a while a launcher cannot open a fresh display that another
    // client has just opened. It has then done nothing yet, so it is started
    // again; anything else it writes or ends with stands.
    let displayRefused = false;
    launcher.stderr.on("data", (chunk) => {
      process.stderr.write(chunk);
      if (String(chunk).includes("Corvane launcher: cannot open the display")) displayRefused = true;
    });
    // A launcher that dies leaves a flow waiting for a page that no longer
    // exists; its end is told here, where a failed flow's output shows it.
    launcher.once("exit", (code, signal) => {
      if (launcher.stopping) return;
      if (displayRefused && code === launcherStartFailure && displayTries > 1) {
        console.error(`flow harness: the launcher could not open ${this.display}; it is started again`);
        this.startLauncher({ displayTries: displayTries - 1 });
        return;
      }
      const ended = `flow harness: the launcher (pid ${launcher.pid}) ended by itself: ${signal ?? `exit code ${code}`}`;
      console.error(ended);
      this.#ended = new LauncherEnded(ended);
    });
    this.#ended = null;
    this.launcher = launcher;
  }

  async stopLauncher() {
    this.#page.close();
    await end(this.launcher);
  }

  /** Evaluates an expression in the launcher's page and returns its settled value. */
  async evaluate(expression) {
    if (this.#ended) throw this.#ended;
    return this.#page.evaluate(expression);
  }

  /** Waits until the expression evaluates to something truthy in the page, and returns it. */
  waitForPage(what, expression, options) {
    return waitFor(what, () => this.evaluate(expression), options);
  }

  /**
   * Presses a key (an X key name such as "Return") as the player's keyboard
   * does: through the X server to the launcher window, which WebKit hands to
   * the page's focused element.
   */
  pressKey(key) {
    return this.#keyboard("key", key);
  }

  /** Types text on the keyboard into the page's focused element. */
  typeText(text) {
    return this.#keyboard("type", text);
  }

  /** Takes the keyboard focus away from the launcher window and gives it back, as switching windows does. */
  async refocusWindow() {
    const x11 = { env: { ...process.env, DISPLAY: this.display }, timeout: 20_000 };
    const root = /Window id: (0x[0-9a-f]+)/.exec((await run("xwininfo", ["-root"], x11)).stdout)[1];
    // Without a window manager the root's focus goes on to the window under
    // the pointer, so the pointer leaves the window first.
    await run("xdotool", ["mousemove", "0", "0"], x11);
    await run("xdotool", ["windowfocus", root], x11);
    await this.waitForPage("the window without focus", "!document.hasFocus()");
    await this.#keyboard("--sync");
  }

  async #keyboard(...command) {
    await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Corvane$", "windowfocus", ...command], {
      env: { ...process.env, DISPLAY: this.display },
      timeout: 20_000,
    });
  }

  /** The launcher window's place and size on the X screen, or null while it is not shown. */
  async windowGeometry() {
    if (this.#ended) throw this.#ended;
    const { stdout } = await run("xwininfo", ["-name", "Corvane"], { env: { ...process.env, DISPLAY: this.display } }).catch(
      () => ({ stdout: "" }),
    );
    if (!stdout.includes("Map State: IsViewable")) return null;
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
  }

  /** Waits until the window has exactly this size; returns its geometry. */
  waitForWindowSize(width, height, options) {
    let last = null;
    return waitFor(
      `a ${width}x${height} window`,
      async () => {
        last = await this.windowGeometry();
        return last && last.width === width && last.height === height ? last : null;
      },
      options,
    ).catch((error) => {
      throw new Error(`${error.message}; the window is ${last ? `${last.width}x${last.height}` : "not shown"}`);
    });
  }

  /**
   * Saves the launcher window (or the whole screen without one) as
   * artifacts/flows/<flow>/<step>.png, once the page has painted what its
   * document holds and short fades are over: the web view paints later than
   * the document changes, much later on a busy machine.
   */
  async screenshot(step) {
    await this.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))");
    await sleep(400);
    mkdirSync(this.artifacts, { recursive: true });
    const file = join(this.artifacts, `${step}.png`);
    const geometry = await this.windowGeometry();
    const crop = geometry ? ["-crop", `${geometry.width}x${geometry.height}+${geometry.x}+${geometry.y}`] : [];
    await run("import", ["-window", "root", ...crop, file], { env: { ...process.env, DISPLAY: this.display } });
    return file;
  }

  async stop() {
    this.#page.close();
    await end(this.launcher);
    for (const child of [...this.#children].reverse()) await end(child);
    rmSync(this.#scratch, { recursive: true, force: true });
  }
}

/**
 * Starts a display, the local platform and the launcher for one flow. The
 * launcher's sign-in goes through the stand-in browser.
 */
export async function startFlow(name) {
  const sourceDir = required("CORVANE_SOURCE_DIR");
  const launcherPath = required("CORVANE_LAUNCHER");
  const scratch = join(tmpdir(), `corvane-flow-${name}-${process.pid}`);
  mkdirSync(scratch, { recursive: true });
  const home = {
    root: process.env.HOME ?? scratch,
    config: process.env.XDG_CONFIG_HOME ?? join(scratch, "config"),
    data: process.env.XDG_DATA_HOME ?? join(scratch, "data"),
  };

  const children = [];
  try {
    const { server, display } = await startDisplay(scratch);
    children.push(server);
    const { stub, origin } = await startPlatform(required("CORVANE_PLATFORM_STUB"));
    children.push(stub);
    const inspectorPort = await freePort();
    const browser = registerStandInBrowser(sourceDir, home);

    const launcherEnv = {
      ...process.env,
      DISPLAY: display,
      CORVANE_API_URL: origin,
      BROWSER: browser,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
      XDG_CONFIG_HOME: home.config,
      XDG_DATA_HOME: home.data,
    };
    const artifacts = join(process.env.CORVANE_ARTIFACTS_DIR ?? join(sourceDir, "artifacts"), "flows", name);
    rmSync(artifacts, { recursive: true, force: true });
    const flow = new Flow({ name, display, origin, inspectorPort, artifacts, children, scratch, launcherEnv, launcherPath });
    flow.startLauncher();
    return flow;
  } catch (error) {
    for (const child of children.reverse()) await end(child);
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
}
