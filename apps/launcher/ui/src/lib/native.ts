// The one module that talks to the native shell. Everything else imports from
// here, so a page opened in a plain browser degrades in one place.
//
// The shell's channels already hand their numbered messages over in order and
// rethrow a handler's exception outside the delivery; this module only makes
// them and passes them along as command arguments.
import type { CorvaneBridge } from "../types/corvane-bridge";

export const missingBridgeMessage = "Corvane bridge is not available";

/** Spread onto an element to let a press on it move the frameless window. */
export const dragRegion = { "data-drag-region": "" } as const;

export interface Channel<T> {
  onmessage: (message: T) => void;
  toJSON(): string;
}

function bridge(): CorvaneBridge | undefined {
  return window.__CORVANE__;
}

export function inShell(): boolean {
  return bridge()?.inShell === true;
}

export function windowLabel(): string | undefined {
  return bridge()?.label;
}

/**
 * Runs a native command. A failure rejects with the native side's error
 * string as it is, never wrapped in an Error, so callers can show it unchanged.
 * A missing bridge is the page's own failure and rejects with an Error.
 */
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const shell = bridge();
  if (!shell) {
    throw new Error(missingBridgeMessage);
  }
  return (await shell.invoke(command, args)) as T;
}

/**
 * Makes a channel to pass as a command argument. Outside the shell it is a
 * detached channel: nothing ever arrives, and the command that would carry it
 * rejects for the missing bridge.
 */
export function createChannel<T>(onmessage: (message: T) => void): Channel<T> {
  const shell = bridge();
  if (!shell) {
    return { onmessage, toJSON: () => "__CHANNEL__:detached" };
  }
  return new shell.Channel(onmessage as (message: unknown) => void) as Channel<T>;
}
