import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockShell } from "../test-support/mockShell";
import type { Preferences } from "./commands";
import { closeWindowWhenSaved, loadPreferences, preferencesSaved, readStoredPreferences, savePreferences } from "./preferences";

function store(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("stored preferences", () => {
  it.each([
    [{ "corvane.locale": "uk", "corvane.interfaceSounds": "off" }, { locale: "uk", soundsOn: false }],
    [{ "corvane.locale": "en", "corvane.interfaceSounds": "on" }, { locale: "en", soundsOn: true }],
    [{ "corvane.locale": "EN", "corvane.interfaceSounds": "true" }, {}],
    [{}, {}],
  ])("reads %o as %o", (stored, expected) => {
    store(stored);
    expect(readStoredPreferences()).toStrictEqual(expected);
  });

  it("reads nothing from storage that cannot be read", () => {
    store({ "corvane.locale": "en" });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readStoredPreferences()).toStrictEqual({});
  });

  it("keeps both preferences in a plain browser across a reload", async () => {
    savePreferences({ locale: "en" });
    savePreferences({ soundsOn: false });
    expect(await loadPreferences()).toStrictEqual({ locale: "en", soundsOn: false });
  });
});

describe("boot merge", () => {
  it.each<{ case: string; stored: Record<string, string>; native: Preferences; merged: Preferences; backfill?: Preferences }>([
    {
      case: "the native language wins and the storage keeps its own",
      stored: { "corvane.locale": "en" },
      native: { locale: "uk" },
      merged: { locale: "uk" },
    },
    {
      case: "a sound setting only the storage knew is sent to the native file",
      stored: { "corvane.interfaceSounds": "off" },
      native: {},
      merged: { soundsOn: false },
      backfill: { soundsOn: false },
    },
    {
      case: "an unknown stored sound text counts as none",
      stored: { "corvane.interfaceSounds": "loud" },
      native: {},
      merged: {},
    },
    {
      case: "each side fills in what the other lacks",
      stored: { "corvane.locale": "ru", "corvane.interfaceSounds": "on" },
      native: { soundsOn: false },
      merged: { locale: "ru", soundsOn: false },
      backfill: { locale: "ru" },
    },
  ])("$case", async ({ stored, native, merged, backfill }) => {
    store(stored);
    const shell = installMockShell({ answers: { get_preferences: native } });

    expect(await loadPreferences()).toStrictEqual(merged);
    await preferencesSaved();
    expect(shell.callsOf("save_preferences")).toEqual(backfill ? [{ patch: backfill }] : []);
    expect(Object.fromEntries(Object.entries(localStorage))).toEqual(stored);
  });

  it("falls back to the stored values when the native side fails", async () => {
    store({ "corvane.locale": "en", "corvane.interfaceSounds": "off" });
    const shell = installMockShell().fail("get_preferences", "Permission denied (os error 13)");
    expect(await loadPreferences()).toStrictEqual({ locale: "en", soundsOn: false });
    expect(shell.callsOf("save_preferences")).toEqual([]);
  });
});

describe("saving", () => {
  it("sends saves one after another in order, and a failure holds up none of the rest", async () => {
    const shell = installMockShell();
    const held = shell.hold("save_preferences");

    savePreferences({ locale: "en" });
    savePreferences({ locale: "uk" });
    savePreferences({ locale: "ru" });
    const allSaved = preferencesSaved();
    let settled = false;
    void allSaved.then(() => (settled = true));

    await vi.waitFor(() => expect(held.waiting).toHaveLength(1));
    held.next().reject("No space left on device (os error 28)");
    await vi.waitFor(() => expect(held.waiting).toHaveLength(1));
    held.next().resolve();
    await vi.waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(settled).toBe(false);
    held.next().resolve();

    await allSaved;
    expect(shell.callsOf("save_preferences")).toEqual([
      { patch: { locale: "en" } },
      { patch: { locale: "uk" } },
      { patch: { locale: "ru" } },
    ]);
    expect(localStorage.getItem("corvane.locale")).toBe("ru");
  });

  it("closes the window only after the saves queued before it have settled", async () => {
    const shell = installMockShell({ label: "main" });
    const held = shell.hold("save_preferences");
    savePreferences({ locale: "uk" });
    const closed = closeWindowWhenSaved();
    await vi.waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(shell.callsOf("plugin:window|close")).toEqual([]);

    held.next().resolve();
    await closed;
    expect(shell.calls.map((call) => call.command)).toEqual(["save_preferences", "plugin:window|close"]);
    expect(shell.callsOf("plugin:window|close")).toEqual([{ label: "main" }]);
  });

  it("still saves natively when the storage cannot be written", async () => {
    const shell = installMockShell();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    savePreferences({ soundsOn: true });
    await preferencesSaved();
    expect(shell.callsOf("save_preferences")).toEqual([{ patch: { soundsOn: true } }]);
  });
});
