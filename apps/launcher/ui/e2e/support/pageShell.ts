// The shared shell mock, brought into a real browser page. The page runs the
// very bridge script that the native shell injects (taken from the shell's
// source, as the Vitest mock does) over a stand-in message handler that
// answers from a table of JSON answers, starting from the mock's signed-out
// answers. Calls are recorded on window.__pageShell for the test to read.
import type { Page } from "@playwright/test";
import { bridgeScript, signedOutAnswers } from "../../src/test-support/mockShell";

/**
 * One command's answer: a value; `{ error }` to reject with a native error
 * string; `{ hold: true }` to leave the call waiting for good; `{ send }` to
 * stream messages through the channel that argument `key` carries before
 * answering with `then` (held when absent); `{ calls }` to answer the first
 * call with the first entry and so on, the last entry answering the rest.
 */
export type PageAnswer =
  | { value: unknown }
  | { error: string }
  | { hold: true }
  | { send: { key: string; messages: unknown[] }; then?: PageAnswer }
  | { calls: PageAnswer[] };

export interface PageShellOptions {
  answers?: Record<string, PageAnswer>;
  /** Picks the start-up joke, so screenshots stay comparable: a number in [0, 1). */
  random?: number;
  /** Leave the page without a shell, like a plain browser. */
  plainBrowser?: boolean;
}

export function value(answer: unknown): PageAnswer {
  return { value: answer };
}

/** Runs in the page before any of its scripts. */
function installStandIn(table: Record<string, PageAnswer>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const never = new Promise<never>(() => {});
  const deliver = (id: number, payload: unknown) =>
    (window as unknown as { __corvaneDeliver?: (id: number, payload: unknown) => void }).__corvaneDeliver?.(id, payload);

  const answered = new Map<PageAnswer, number>();

  async function answer(entry: PageAnswer | undefined, args: Record<string, unknown>): Promise<unknown> {
    if (entry === undefined) throw "page shell has no answer";
    if ("calls" in entry) {
      const count = answered.get(entry) ?? 0;
      answered.set(entry, count + 1);
      return answer(entry.calls[Math.min(count, entry.calls.length - 1)], args);
    }
    if ("hold" in entry) return never;
    if ("error" in entry) throw entry.error;
    if ("send" in entry) {
      const id = Number(String(args[entry.send.key]).replace("__CHANNEL__:", ""));
      entry.send.messages.forEach((message, index) => deliver(id, { index, message }));
      return answer(entry.then ?? { hold: true }, args);
    }
    return entry.value;
  }

  Object.defineProperty(window, "__pageShell", { value: { calls } });
  Object.defineProperty(window, "webkit", {
    value: {
      messageHandlers: {
        corvane: {
          /** The answer to one call as the shell sends it, JSON text; a test may put another in its place. */
          async reply(text: string): Promise<string> {
            const { command, args } = JSON.parse(text) as { command: string; args: Record<string, unknown> };
            calls.push({ command, args });
            try {
              return JSON.stringify({ ok: (await answer(table[command], args)) ?? null });
            } catch (failure) {
              return JSON.stringify({ error: typeof failure === "string" ? failure : String(failure) });
            }
          },
          // Like the shell, answers later through the page's own answer function.
          postMessage(this: { reply(text: string): Promise<string> }, text: string) {
            const { id } = JSON.parse(text) as { id: string };
            const settle = (window as unknown as { __corvaneAnswer?: (id: string, reply: string) => void }).__corvaneAnswer;
            void this.reply(text).then((reply) => settle?.(id, reply));
          },
        },
      },
    },
  });
}

export async function installPageShell(page: Page, options: PageShellOptions = {}): Promise<void> {
  if (options.random !== undefined) {
    await page.addInitScript((random) => {
      Math.random = () => random;
    }, options.random);
  }
  if (options.plainBrowser) return;
  const table: Record<string, PageAnswer> = {};
  for (const [command, answer] of Object.entries(signedOutAnswers)) table[command] = { value: answer };
  Object.assign(table, options.answers);
  await page.addInitScript(`(${installStandIn.toString()})(${JSON.stringify(table)});\n${bridgeScript("main")}`);
}

/** The calls the page made so far, oldest first. */
export function pageShellCalls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __pageShell: { calls: { command: string; args: Record<string, unknown> }[] } }).__pageShell.calls);
}
