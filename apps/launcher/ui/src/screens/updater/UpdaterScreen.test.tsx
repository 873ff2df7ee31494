import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { LauncherUpdater, UpdaterScreenState } from "./useLauncherUpdater";
import type { Release } from "../../lib/commands";
import { LanguageProvider } from "../../stores/language";
import { UpdaterScreen } from "./UpdaterScreen";

// Whole screens render here; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

const release: Release = { status: "available", version: "0.2.0", currentVersion: "0.1.5", notes: "Faster start.\nFewer bugs." };

function shown(state: UpdaterScreenState) {
  const updater: LauncherUpdater = { screen: state, check: vi.fn(), install: vi.fn(), dismiss: vi.fn() };
  render(
    <LanguageProvider initialLocale="en">
      <UpdaterScreen updater={updater} />
    </LanguageProvider>,
  );
  const buttons = screen.queryAllByRole("button").map((button) => button.textContent);
  return { updater, buttons, title: screen.getByRole("heading", { level: 1 }).textContent };
}

describe("UpdaterScreen", () => {
  it.each<[UpdaterScreenState, string, string[]]>([
    [{ phase: "available", release }, "Update available", ["Update", "Later"]],
    [{ phase: "downloading", received: 0, total: null, release }, "Downloading update", []],
    [{ phase: "installing", release }, "Verifying and installing", []],
    [{ phase: "restarting", release }, "Restarting the launcher", []],
    [{ phase: "current" }, "You’re up to date", ["Continue"]],
    [{ phase: "unconfigured" }, "Updates are unavailable", ["Continue"]],
    [{ phase: "error", detail: "Feed unreachable" }, "Launcher update failed", ["Retry", "Continue"]],
  ])("in phase $phase shows its title and only the buttons of a settled phase", (state, title, buttons) => {
    const view = shown(state);
    expect(view.title).toBe(title);
    expect(view.buttons).toEqual(buttons);
  });

  it("shows the versions and the notes with their line breaks, and updates to that release", () => {
    const { updater } = shown({ phase: "available", release });
    expect(screen.getByText("0.1.5 → 0.2.0")).toBeTruthy();
    expect(screen.getByText(/Faster start\./).textContent).toBe("Faster start.\nFewer bugs.");
    expect(screen.getByText("The launcher will restart after installation.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(updater.install).toHaveBeenCalledWith(release);
  });

  it("leaves out empty notes", () => {
    shown({ phase: "available", release: { ...release, notes: "" } });
    expect(document.querySelector(".whitespace-pre-line")).toBeNull();
  });

  it.each<[number, number | null, string | null, number | null]>([
    [25_000_000, 100_000_000, "25%", 25],
    [0, 100_000_000, "0%", 0],
    [150_000_000, 100_000_000, "100%", 100],
    [12_345_678, null, "12.3 MB", null],
    [0, null, null, null],
  ])("shows %d of %s bytes as %s", (received, total, text, bar) => {
    shown({ phase: "downloading", received, total, release });
    const progress = screen.queryByRole("progressbar");
    expect(progress?.getAttribute("aria-valuenow") ?? null).toBe(bar === null ? null : String(bar));
    if (progress) expect(progress.getAttribute("aria-label")).toBe("Downloading update");
    expect(document.querySelector(".tabular-nums p")?.textContent ?? null).toBe(text);
  });

  it("retries a failed install with its release and a failed check with a manual check", () => {
    const install = shown({ phase: "error", detail: "Bad signature", release });
    expect(screen.getByText("Details").closest("details")!.textContent).toContain("Bad signature");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(install.updater.install).toHaveBeenCalledWith(release);
    cleanup();

    const check = shown({ phase: "error", detail: "Feed unreachable" });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(check.updater.check).toHaveBeenCalledWith();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(check.updater.dismiss).toHaveBeenCalled();
  });

  it("says when the build has no feed", () => {
    shown({ phase: "unconfigured" });
    expect(screen.getByText("This build has no update feed configured.")).toBeTruthy();
  });
});
