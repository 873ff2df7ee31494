import { afterEach, describe, expect, it, vi } from "vitest";
import type { CorvaneBridge, CorvaneChannel } from "../types/corvane-bridge";
import { createChannel, inShell, invoke, windowLabel } from "./native";

function installBridge(overrides: Partial<CorvaneBridge> = {}) {
  let nextId = 3;
  class FakeChannel implements CorvaneChannel {
    readonly id = nextId++;
    onmessage: (message: unknown) => void = () => {};
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const bridge: CorvaneBridge = {
    inShell: true,
    label: "main",
    invoke: vi.fn(async () => undefined),
    Channel: FakeChannel,
    ...overrides,
  };
  window.__CORVANE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__CORVANE__;
});

describe("outside the shell", () => {
  it("reports no shell and rejects calls with the plain missing-bridge text", async () => {
    expect(inShell()).toBe(false);
    expect(windowLabel()).toBeUndefined();
    const failure = await invoke("session").catch((error: unknown) => error);
    expect(failure).toBe("Corvane bridge is not available");
  });

  it("still hands out a channel, which only the command call then fails on", async () => {
    const channel = createChannel(() => {});
    await expect(invoke("install_launcher_update", { events: channel })).rejects.toBe(
      "Corvane bridge is not available",
    );
  });

  it.each([
    ["true", true],
    ["the text true", "true"],
    ["one", 1],
    ["false", false],
  ])("counts as in the shell only when the flag is the boolean true (%s)", (_, flag) => {
    installBridge({ inShell: flag as boolean });
    expect(inShell()).toBe(flag === true);
  });
});

describe("inside the shell", () => {
  it("passes command and arguments through and resolves with the answer", async () => {
    const bridge = installBridge({ invoke: vi.fn(async () => ({ status: "current" })) });
    await expect(invoke("check_launcher_update", { locale: "ru" })).resolves.toEqual({ status: "current" });
    expect(bridge.invoke).toHaveBeenCalledWith("check_launcher_update", { locale: "ru" });
    expect(windowLabel()).toBe("main");
  });

  it("rejects with the native error string unchanged", async () => {
    installBridge({ invoke: () => Promise.reject("Sign in to continue") });
    const failure = await invoke("session").catch((error: unknown) => error);
    expect(failure).toBe("Sign in to continue");
  });

  it("makes channels of the shell's own kind that deliver to the handler", () => {
    installBridge();
    const received: unknown[] = [];
    const channel = createChannel<number>((message) => received.push(message));
    expect(JSON.stringify({ events: channel })).toBe('{"events":"__CHANNEL__:3"}');
    channel.onmessage(7);
    expect(received).toEqual([7]);
  });
});
