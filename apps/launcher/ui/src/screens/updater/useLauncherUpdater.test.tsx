import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { settle } from "../../app/testing";
import type { Release } from "../../lib/commands";
import { type Answer, installMockShell } from "../../test-support/mockShell";
import { type UpdaterScreenState, useLauncherUpdater } from "./useLauncherUpdater";

const release: Release = { status: "available", version: "0.2.0", currentVersion: "0.1.5", notes: "Faster." };
const fail = (text: string): Answer => () => {
  throw text;
};

async function mounted(checkAnswer: Answer) {
  const shell = installMockShell({ answers: { check_launcher_update: checkAnswer } });
  const view = renderHook(() => useLauncherUpdater());
  await settle();
  return { shell, updater: () => view.result.current };
}

describe("update check", () => {
  it.each<[string, Answer, UpdaterScreenState | null]>([
    ["an update", release, { phase: "available", release }],
    ["no update", { status: "current" }, null],
    ["no feed", { status: "unconfigured" }, null],
    ["a failure", fail("Cannot reach the update feed"), null],
  ])("at start, after %s, shows only an update that was found", async (_, answer, expected) => {
    const { shell, updater } = await mounted(answer);
    expect(updater().screen).toEqual(expected);
    expect(shell.callsOf("check_launcher_update")).toHaveLength(1);
  });

  it.each<[string, Answer, UpdaterScreenState]>([
    ["an update", release, { phase: "available", release }],
    ["no update", { status: "current" }, { phase: "current" }],
    ["no feed", { status: "unconfigured" }, { phase: "unconfigured" }],
    ["a failure", fail("Cannot reach the update feed"), { phase: "error", detail: "Cannot reach the update feed" }],
  ])("when asked for, after %s, says what it found", async (_, answer, expected) => {
    const { shell, updater } = await mounted({ status: "unconfigured" });
    shell.answer("check_launcher_update", answer);

    act(() => updater().check());
    expect(updater().screen).toEqual({ phase: "checking", startup: false });
    await settle();
    expect(updater().screen).toEqual(expected);
  });

  it("takes a button's click for a manual check, not for the start-up one", async () => {
    const { shell, updater } = await mounted({ status: "unconfigured" });
    shell.answer("check_launcher_update", { status: "current" });
    await act(async () => updater().check({ type: "click" } as unknown as boolean));
    await settle();
    expect(updater().screen).toEqual({ phase: "current" });
  });

  it("answers a manual check in a plain browser with no feed, asking nothing", async () => {
    const view = renderHook(() => useLauncherUpdater());
    await settle();
    expect(view.result.current.screen).toBeNull();
    await act(async () => view.result.current.check());
    await settle();
    expect(view.result.current.screen).toEqual({ phase: "unconfigured" });
  });
});

describe("update install", () => {
  it("follows the channel's phases and keeps the release with each", async () => {
    const { shell, updater } = await mounted(release);
    const install = shell.hold("install_launcher_update");

    act(() => updater().install(release));
    expect(updater().screen).toEqual({ phase: "downloading", received: 0, total: null, release });

    const events = install.next().channel("events");
    const messages = [
      { phase: "downloading", received: 4_000, total: null },
      { phase: "downloading", received: 8_000, total: 20_000 },
      { phase: "installing" },
      { phase: "restarting" },
    ];
    for (const message of messages) {
      await act(async () => events.send(message));
      expect(updater().screen).toEqual({ ...message, release });
    }
  });

  it("shows a failed install with its release, so a retry downloads the same one again", async () => {
    const { shell, updater } = await mounted(release);
    shell.fail("install_launcher_update", "Update signature does not match");

    await act(async () => updater().install(release));
    await settle();
    expect(updater().screen).toEqual({ phase: "error", detail: "Update signature does not match", release });

    shell.hold("install_launcher_update");
    act(() => updater().install(release));
    expect(updater().screen).toEqual({ phase: "downloading", received: 0, total: null, release });
    expect(shell.callsOf("install_launcher_update")).toHaveLength(2);
  });

  it("closes the screen on dismiss", async () => {
    const { updater } = await mounted(release);
    act(() => updater().dismiss());
    expect(updater().screen).toBeNull();
  });
});
