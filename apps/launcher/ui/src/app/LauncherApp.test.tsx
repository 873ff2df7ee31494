import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Release } from "../lib/commands";
import { startupJokes } from "../screens/startup/jokes";
import { libraryEntry, user } from "../test-support/fixtures";
import { type Answer, installMockShell } from "../test-support/mockShell";
import { LauncherApp } from "./LauncherApp";
import { type StartupFacts, type StartupStatus, startupStatus } from "./startupStatus";
import { renderWithProviders, settle, stubReducedMotion } from "./testing";

// Whole screens render here; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

const release: Release = { status: "available", version: "0.2.0", currentVersion: "0.1.5", notes: "" };
const checking = { phase: "checking", startup: true } as const;

beforeEach(() => stubReducedMotion(true));

describe("start-up status", () => {
  const base: StartupFacts = { screen: null, sessionReady: true, wantedExpanded: false, applied: false };
  it.each<[string, Partial<StartupFacts>, StartupStatus | null]>([
    ["an update check, whatever else holds", { screen: checking, sessionReady: false, wantedExpanded: true }, "checkingUpdate"],
    ["a manual check with the window still expanded", { screen: { phase: "checking", startup: false }, applied: true }, "checkingUpdate"],
    ["the first synchronisation running", { sessionReady: false }, "restoringSession"],
    ["an update screen while the session is restored", { screen: { phase: "available", release }, sessionReady: false }, null],
    ["a signed-in player in the compact window", { wantedExpanded: true }, "openingLauncher"],
    ["a signed-in player while the layout call is unsettled", { wantedExpanded: true, applied: undefined }, "openingLauncher"],
    ["the workspace shown", { wantedExpanded: true, applied: true }, null],
    ["a sync running behind the workspace", { wantedExpanded: true, applied: true, sessionReady: false }, null],
    ["the window still expanded after sign-out", { applied: true }, null],
    ["nobody signed in", {}, null],
  ])("with %s", (_, facts, expected) => {
    expect(startupStatus({ ...base, ...facts })).toBe(expected);
  });
});

const signedIn: Record<string, Answer> = {
  session: user({ name: "Anna Smith" }),
  library: [libraryEntry()],
  installed: [],
};

/** The start-up status that screen readers are told. */
function statusText() {
  return document.querySelector(".startup-announcement")?.textContent ?? null;
}

function shownStatusLine() {
  return document.querySelector(".startup-status")!;
}

describe("screens at start", () => {
  it("runs the update check with a joke, keeping the status for screen readers", async () => {
    const shell = installMockShell();
    shell.hold("check_launcher_update");
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(startupJokes.map((texts) => texts[1])).toContain(shownStatusLine().textContent);
    expect(shownStatusLine().getAttribute("aria-hidden")).toBe("true");
    expect(statusText()).toBe("Checking for updates");
  });

  it("shows an update found at start before the session is restored; Later goes back to restoring it", async () => {
    const shell = installMockShell({ answers: { check_launcher_update: release } });
    shell.hold("session");
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(screen.getByRole("heading", { name: "Update available" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(statusText()).toContain("Restoring your session…");
  });

  it("announces every updater title through a status region that was there before the screen", async () => {
    const shell = installMockShell();
    const check = shell.hold("check_launcher_update");
    const install = shell.hold("install_launcher_update");
    renderWithProviders(<LauncherApp />);
    await settle();
    const regionsBefore = screen.getAllByRole("status");
    const announcing = (text: string) => screen.getAllByRole("status").find((region) => region.textContent === text);

    await act(async () => check.next().resolve(release));
    await settle();
    expect(regionsBefore).toContain(announcing("Update available"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Update available");

    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await settle();
    act(() => install.next().channel("events").send({ phase: "installing" }));
    expect(regionsBefore).toContain(announcing("Verifying and installing"));
  });

  it("announces every start-up status through one status region that was in the page before its text", async () => {
    const shell = installMockShell({ answers: { browser_sign_in: null, check_launcher_update: { status: "current" } } });
    const check = shell.hold("check_launcher_update");
    const session = shell.hold("session");
    const mutations: MutationRecord[] = [];
    const changes = new MutationObserver((batch) => mutations.push(...batch));
    changes.observe(document.body, { subtree: true, childList: true, characterData: true });
    renderWithProviders(<LauncherApp />);
    await settle();
    // The joke beside the status is hidden from screen readers.
    const spoken = (region: Element) =>
      [...region.childNodes].filter((node) => !(node instanceof Element && node.ariaHidden === "true")).map((node) => node.textContent).join("");
    const announcing = (text: string) => screen.queryAllByRole("status").find((region) => spoken(region) === text);
    const region = announcing("Checking for updates")!;
    expect(region).toBeDefined();
    mutations.push(...changes.takeRecords());
    changes.disconnect();
    const textChanges = mutations.filter(({ target }) => target === region || target.parentNode === region);
    expect(textChanges, "the region came in empty and its text followed").not.toEqual([]);

    await act(async () => check.next().resolve({ status: "current" }));
    await settle();
    expect(announcing("Restoring your session…")).toBe(region);

    await act(async () => session.next().resolve(null));
    await settle();
    expect(screen.getByRole("heading", { name: "Sign in to Corvane" })).toBeTruthy();
    expect(region.isConnected && region.textContent).toBe("");

    session.release();
    shell.answer("session", signedIn.session);
    const layout = shell.hold("set_window_layout");
    fireEvent.click(screen.getByRole("button", { name: "Sign in with browser" }));
    await settle();
    expect(announcing("Opening the launcher…")).toBe(region);

    await act(async () => layout.next().resolve(null));
    await settle();
    expect(document.querySelector(".workspace")).not.toBeNull();
    expect(region.isConnected && region.textContent).toBe("");
  });

  it("says nothing of a failed check and goes on to the sign-in screen", async () => {
    installMockShell({ answers: { check_launcher_update: () => { throw "Cannot reach the update feed"; } } });
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(screen.getByRole("heading", { name: "Sign in to Corvane" })).toBeTruthy();
    expect(screen.queryByText("Cannot reach the update feed")).toBeNull();
  });

  it("opens the launcher in the compact window first, then grows it into the workspace", async () => {
    const shell = installMockShell({ answers: signedIn });
    const layout = shell.hold("set_window_layout");
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(statusText()).toContain("Opening the launcher…");
    expect(document.querySelector(".launcher-window")!.hasAttribute("data-workspace")).toBe(false);

    await act(async () => layout.next().resolve());
    await settle();
    expect(shell.callsOf("set_window_layout")).toEqual([{ expanded: true }]);
    expect(document.querySelector(".launcher-window")!.hasAttribute("data-workspace")).toBe(true);
    expect(document.querySelector(".title-bar")!.hasAttribute("data-compact")).toBe(false);
    expect(screen.getByRole("heading", { name: /Welcome, Anna Smith/ })).toBeTruthy();
  });

  it("keeps saying the session is being restored until the library has answered", async () => {
    const shell = installMockShell({ answers: signedIn });
    const library = shell.hold("library");
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(document.querySelector(".workspace")).toBeNull();
    expect(statusText()).toContain("Restoring your session…");

    await act(async () => library.next().resolve([libraryEntry()]));
    await settle();
    expect(within(document.querySelector<HTMLElement>(".rail-group")!).getByText("No games installed yet")).toBeTruthy();
  });

  it("keeps waiting on the sign-in screen until the new player's library has answered", async () => {
    const shell = installMockShell({ answers: { browser_sign_in: null } });
    renderWithProviders(<LauncherApp />);
    await settle();
    shell.answer("session", signedIn.session);
    const library = shell.hold("library");
    fireEvent.click(screen.getByRole("button", { name: "Sign in with browser" }));
    await settle();
    expect(document.querySelector(".workspace")).toBeNull();
    expect(screen.getByRole("button", { name: "Waiting for sign-in" })).toBeTruthy();

    await act(async () => library.next().resolve([libraryEntry()]));
    await settle();
    expect(document.querySelector(".workspace")).not.toBeNull();
  });

  it("shows the workspace even when the window cannot be resized, with the failure in the banner", async () => {
    installMockShell({ answers: { ...signedIn, set_window_layout: () => { throw "No monitor"; } } });
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("No monitor");
    expect(document.querySelector(".workspace")).not.toBeNull();
  });
});

describe("switching layouts", () => {
  it("hides the workspace for a manual check, shrinking the window, and grows it again on Continue", async () => {
    const shell = installMockShell({ answers: signedIn });
    renderWithProviders(<LauncherApp />);
    await settle();
    shell.answer("check_launcher_update", { status: "current" });
    const check = shell.hold("check_launcher_update");

    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(document.querySelector(".workspace")).toBeNull();
    // A check the player asked for has no joke: the status itself is shown.
    expect(shownStatusLine().textContent).toBe("Checking for updates");

    check.release();
    await act(async () => check.next().resolve({ status: "current" }));
    await settle();
    expect(screen.getByRole("heading", { name: "You’re up to date" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(document.querySelector(".workspace")).not.toBeNull();
    expect(shell.callsOf("set_window_layout")).toEqual([{ expanded: true }, { expanded: false }, { expanded: true }]);
  });

  it("grows the window again before the workspace comes back, even when the shrink has not settled", async () => {
    const shell = installMockShell({ answers: { ...signedIn, check_launcher_update: { status: "current" } } });
    renderWithProviders(<LauncherApp />);
    await settle();
    const layouts = shell.hold("set_window_layout");
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(layouts.waiting.map((call) => call.args)).toEqual([{ expanded: false }, { expanded: true }]);
    expect(document.querySelector(".workspace")).toBeNull();
    expect(statusText()).toContain("Opening the launcher…");

    await act(async () => layouts.waiting.forEach((call) => call.resolve(null)));
    await settle();
    expect(document.querySelector(".workspace")).not.toBeNull();
  });

  it("shrinks the window and shows the sign-in screen after signing out", async () => {
    const shell = installMockShell({ answers: signedIn });
    renderWithProviders(<LauncherApp />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /^Anna Smith/ }));
    await settle();
    shell.answer("session", null);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(screen.getByRole("heading", { name: "Sign in to Corvane" })).toBeTruthy();
    expect(shell.callsOf("set_window_layout").at(-1)).toEqual({ expanded: false });
  });

  it("asks for no layout in a plain browser and ends on the sign-in screen with the failure", async () => {
    renderWithProviders(<LauncherApp />);
    await settle();
    expect(screen.getByRole("heading", { name: "Sign in to Corvane" })).toBeTruthy();
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(document.querySelector(".window-controls")).toBeNull();
  });
});
