// A stand-in for the native shell, shared by every interface test.
//
// It runs the very page-side API that the shell injects into the window
// (taken from the shell's own source), and answers its calls from a script
// of per-command answers. So `window.__CORVANE__`, its channels' ordering and
// its error strings behave in tests exactly as in the launcher.
/// <reference types="node" />
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const bridgeSource = readFileSync(resolve(import.meta.dirname, "../../../native/src/shell/bridge_script.cpp"), "utf8");

export type CommandArgs = Record<string, unknown>;

/** What a command answers: a value, or a function of the call that returns or throws one. */
export type Answer = unknown | ((args: CommandArgs, call: CallControl) => unknown);

export interface RecordedCall {
  command: string;
  /** The arguments as the shell received them: channels appear as "__CHANNEL__:<id>". */
  args: CommandArgs;
}

export interface ChannelFeed {
  readonly id: number;
  /** Sends the next message, numbered after the ones sent before. */
  send(message: unknown): void;
  /** Sends a message under an explicit number, to play out-of-order arrival. */
  deliver(index: number, message: unknown): void;
  /** Sends the end marker; by default right after the last message sent. */
  end(index?: number): void;
}

export interface CallControl {
  readonly command: string;
  readonly args: CommandArgs;
  /** The channel that the argument `key` carries. */
  channel(key: string): ChannelFeed;
}

export interface HeldCall extends CallControl {
  resolve(value?: unknown): void;
  /** Rejects the call with the native error string. */
  reject(text: string): void;
}

export interface HeldCalls {
  /** Calls that arrived and have not been settled yet, oldest first. */
  readonly waiting: HeldCall[];
  /** Takes the oldest waiting call; throws when none has arrived. */
  next(): HeldCall;
  /** Stops holding: later calls get the command's answer again. */
  release(): void;
}

export interface MockShell {
  readonly calls: RecordedCall[];
  /** The argument objects of every call of one command, in call order. */
  callsOf(command: string): CommandArgs[];
  /** Sets the answer to every later call of the command. */
  answer(command: string, answer: Answer): MockShell;
  /** Makes every later call of the command reject with the native error string. */
  fail(command: string, text: string): MockShell;
  /** Keeps every later call of the command waiting until the test settles it. */
  hold(command: string): HeldCalls;
  /** The channel with this id, or with the id in a "__CHANNEL__:<id>" text. */
  channel(id: number | string): ChannelFeed;
  /** Exceptions of channel handlers, which the bridge rethrows outside the delivery. */
  readonly rethrown: unknown[];
  /** Removes the shell from the page, like opening it in a plain browser. */
  uninstall(): void;
}

export interface MockShellOptions {
  label?: string;
  answers?: Record<string, Answer>;
}

/** The answers of a launcher with nobody signed in; tests override what they need. */
export const signedOutAnswers: Record<string, Answer> = {
  session: null,
  platform: "macos",
  installed: [],
  library: [],
  get_preferences: {},
  save_preferences: null,
  set_window_layout: null,
  check_launcher_update: { status: "unconfigured" },
  cancel_sign_in: null,
  sign_out: null,
  "plugin:app|version": "0.1.5",
  "plugin:window|minimize": null,
  "plugin:window|close": null,
  "plugin:window|start_dragging": null,
};

/** The page-side API exactly as the shell injects it into the window `label`. */
export function bridgeScript(label: string): string {
  const start = bridgeSource.indexOf('R"js(');
  const end = bridgeSource.indexOf(')js"', start);
  if (start < 0 || end < 0) {
    throw new Error("mock shell: the shell's bridge script was not found in its source");
  }
  return bridgeSource.slice(start + 'R"js('.length, end).replace("__LABEL__", JSON.stringify(label));
}

interface BridgeScope {
  webkit: { messageHandlers: { corvane: { postMessage(text: string): void } } };
  addEventListener: Window["addEventListener"];
  __CORVANE__?: unknown;
  __corvaneDeliver?: (id: number, payload: unknown) => void;
  __corvaneAnswer?: (id: string, reply: string) => void;
}

let installed: MockShell | undefined;

export function installMockShell(options: MockShellOptions = {}): MockShell {
  installed?.uninstall();

  const answers = new Map<string, Answer>(Object.entries({ ...signedOutAnswers, ...options.answers }));
  const holds = new Map<string, HeldCall[]>();
  const calls: RecordedCall[] = [];
  const rethrown: unknown[] = [];
  const feeds = new Map<number, ChannelFeed>();
  const listeners: Parameters<Window["addEventListener"]>[] = [];

  const feed = (id: number): ChannelFeed => {
    let known = feeds.get(id);
    if (!known) {
      let next = 0;
      const deliver = (payload: unknown) => scope.__corvaneDeliver?.(id, payload);
      known = {
        id,
        send: (message) => deliver({ index: next++, message }),
        deliver: (index, message) => {
          next = Math.max(next, index + 1);
          deliver({ index, message });
        },
        end: (index = next) => deliver({ index, end: true }),
      };
      feeds.set(id, known);
    }
    return known;
  };

  const channelId = (text: unknown): number => {
    const match = typeof text === "string" ? /^__CHANNEL__:(\d+)$/.exec(text) : null;
    if (!match) throw new Error(`mock shell: ${JSON.stringify(text)} is not a channel`);
    return Number(match[1]);
  };

  const control = (command: string, args: CommandArgs): CallControl => ({
    command,
    args,
    channel: (key) => feed(channelId(args[key])),
  });

  async function respond(command: string, args: CommandArgs): Promise<unknown> {
    const held = holds.get(command);
    if (held) {
      return new Promise((resolve, reject) => {
        held.push({ ...control(command, args), resolve: (value) => resolve(value ?? null), reject });
      });
    }
    if (!answers.has(command)) {
      throw `mock shell has no answer for ${command}`;
    }
    const answer = answers.get(command);
    return typeof answer === "function" ? answer(args, control(command, args)) : answer;
  }

  const scope: BridgeScope = {
    webkit: {
      messageHandlers: {
        corvane: {
          // Like the shell, answers later through the page's own answer function.
          postMessage(text: string) {
            const { id, command, args } = JSON.parse(text) as { id: string; command: string; args: CommandArgs };
            calls.push({ command, args });
            const reply = (async () => {
              try {
                return JSON.stringify({ ok: (await respond(command, args)) ?? null });
              } catch (failure) {
                return JSON.stringify({ error: typeof failure === "string" ? failure : String(failure) });
              }
            })();
            void reply.then((answer) => scope.__corvaneAnswer?.(id, answer));
          },
        },
      },
    },
    addEventListener: (...listener: Parameters<Window["addEventListener"]>) => {
      listeners.push(listener);
      window.addEventListener(...listener);
    },
  };

  // The script defines its globals for good; run against a scope of its own,
  // they can be taken away again between tests. Its timer is the one place
  // where a handler's exception resurfaces, so the mock keeps those.
  const rethrowLater = (callback: () => void, delay?: number) =>
    setTimeout(() => {
      try {
        callback();
      } catch (error) {
        rethrown.push(error);
      }
    }, delay);
  new Function("window", "setTimeout", bridgeScript(options.label ?? "main"))(scope, rethrowLater);
  Object.defineProperty(window, "__CORVANE__", { value: scope.__CORVANE__, configurable: true, writable: true });

  const shell: MockShell = {
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    answer(command, answer) {
      answers.set(command, answer);
      return shell;
    },
    fail(command, text) {
      return shell.answer(command, () => {
        throw text;
      });
    },
    hold(command) {
      const waiting: HeldCall[] = [];
      holds.set(command, waiting);
      return {
        waiting,
        next() {
          const call = waiting.shift();
          if (!call) throw new Error(`mock shell: no call of ${command} is waiting`);
          return call;
        },
        release: () => holds.delete(command),
      };
    },
    channel: (id) => feed(typeof id === "number" ? id : channelId(id)),
    rethrown,
    uninstall() {
      for (const listener of listeners) window.removeEventListener(...listener);
      delete window.__CORVANE__;
      if (installed === shell) installed = undefined;
    },
  };
  installed = shell;
  return shell;
}

/** Takes away whatever shell a test installed; the shared test set-up calls it after each test. */
export function uninstallMockShell() {
  installed?.uninstall();
}
