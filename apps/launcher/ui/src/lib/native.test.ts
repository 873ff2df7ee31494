import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockShell } from "../test-support/mockShell";
import { errorText } from "./errorText";
import { createChannel, inShell, invoke, windowLabel } from "./native";

describe("outside the shell", () => {
  // The missing bridge is the page's own failure, so it reads as "Name: message".
  it("reports no shell and rejects calls for the missing bridge as a failure of the page", async () => {
    expect(inShell()).toBe(false);
    expect(windowLabel()).toBeUndefined();
    const failure = await invoke("session").catch((error: unknown) => error);
    expect(errorText(failure)).toBe("Error: Corvane bridge is not available");
  });

  it("still hands out a channel, which only the command call then fails on", async () => {
    const channel = createChannel(() => {});
    const failure = await invoke("install_launcher_update", { events: channel }).catch((error: unknown) => error);
    expect(errorText(failure)).toBe("Error: Corvane bridge is not available");
  });

  describe("with a bridge object whose flag is not the boolean true", () => {
    afterEach(() => {
      delete window.__CORVANE__;
    });

    it.each([["the text true", "true"], ["one", 1], ["false", false]])("is not the shell (%s)", (_, flag) => {
      window.__CORVANE__ = { inShell: flag } as never;
      expect(inShell()).toBe(false);
    });
  });
});

describe("inside the shell", () => {
  it("passes command and arguments through and resolves with the answer", async () => {
    const shell = installMockShell({ label: "main", answers: { check_launcher_update: { status: "current" } } });
    expect(inShell()).toBe(true);
    expect(windowLabel()).toBe("main");
    await expect(invoke("check_launcher_update", { locale: "ru" })).resolves.toEqual({ status: "current" });
    expect(shell.callsOf("check_launcher_update")).toEqual([{ locale: "ru" }]);
  });

  it("rejects with the native error string unchanged", async () => {
    installMockShell().fail("claim", "Sign in to continue");
    const failure = await invoke("claim", { id: "ember-tide" }).catch((error: unknown) => error);
    expect(failure).toBe("Sign in to continue");
  });
});

describe("channels", () => {
  type Arrival = number | "end";

  // Each arrival is a message number (the message is its letter) or the end
  // marker, which carries the number after the last message.
  it.each<[string, Arrival[]]>([
    ["in order", [0, 1, 2, "end"]],
    ["out of order", [2, 0, 1, "end"]],
    ["with the end marker first", ["end", 1, 2, 0]],
    ["with the end marker between", [1, "end", 0, 2]],
  ])("hands messages over in number order, %s", async (_, arrivals) => {
    const shell = installMockShell({ answers: { install_game: null } });
    const received: string[] = [];
    const channel = createChannel<string>((message) => received.push(message));
    await invoke("install_game", { id: "ember-tide", updates: channel });

    const feed = shell.channel(shell.callsOf("install_game")[0]!.updates as string);
    for (const arrival of arrivals) {
      if (arrival === "end") feed.end(3);
      else feed.deliver(arrival, "abc"[arrival]);
    }
    expect(received).toEqual(["a", "b", "c"]);

    // Released after the end marker and every message before it: nothing more arrives.
    feed.deliver(3, "d");
    expect(received).toEqual(["a", "b", "c"]);
  });

  it("travels as the channel text and keeps delivering after a handler throws", async () => {
    const shell = installMockShell({ answers: { install_launcher_update: null } });
    const received: number[] = [];
    const channel = createChannel<number>((message) => {
      received.push(message);
      if (message === 1) throw new Error("handler broke");
    });
    await invoke("install_launcher_update", { events: channel });

    const [args] = shell.callsOf("install_launcher_update");
    expect(args!.events).toMatch(/^__CHANNEL__:\d+$/);
    const feed = shell.channel(args!.events as string);
    [0, 1, 2].forEach((message) => feed.send(message));
    expect(received).toEqual([0, 1, 2]);

    // The exception surfaces on its own, outside the delivery.
    await vi.waitFor(() => expect(shell.rethrown).toEqual([new Error("handler broke")]));
  });
});
