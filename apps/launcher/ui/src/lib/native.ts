// The one module that talks to the native shell. Everything else imports from
// here, so a page opened in a plain browser degrades in one place.
import type { CorvaneBridge } from "../types/corvane-bridge";

export const missingBridgeMessage = "Corvane bridge is not available";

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
 */
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const shell = bridge();
  if (!shell) {
    throw missingBridgeMessage;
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
  const channel = new shell.Channel();
  channel.onmessage = onmessage as (message: unknown) => void;
  return channel as Channel<T>;
}
