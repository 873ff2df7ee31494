import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { libraryEntry } from "../../test-support/fixtures";
import { renderPage, until } from "../pageTestKit";
import { DownloadsView } from "./DownloadsView";

// Whole pages render in the real providers; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../hooks/useInterfaceSounds", async () => ({
  useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn,
}));

const rows = () => screen.getAllByRole("listitem");
const line = (row: HTMLElement) => row.querySelector(".download-line")!.textContent;
const bar = (row: HTMLElement) => within(row).getByRole("progressbar").getAttribute("aria-valuenow");

async function downloading() {
  const view = await renderPage(<DownloadsView />, {
    answers: { library: [libraryEntry(), libraryEntry({ slug: "night-ferry", title: "Night Ferry" })] },
  });
  await until(() => view.store().library.length === 2);
  const installs = view.shell.hold("install_game");
  return { ...view, installs };
}

describe("DownloadsView", () => {
  it("says the queue is empty without jobs", async () => {
    await renderPage(<DownloadsView />);
    expect(screen.getByText("Your queue is empty")).toBeTruthy();
    expect(screen.getByText("Install a game from your library to start a download.")).toBeTruthy();
  });

  it.each([
    ["just queued", [], "Queued", "0"],
    ["under a kibibyte of a larger total", [{ phase: "Downloading", received: 1023, total: 1536 }], "Downloading1023 B / 1.5 KiB · 66%", "67"],
    ["megabytes", [{ phase: "Downloading", received: 13_107_200, total: 104_857_600 }], "Downloading12.5 MiB / 100 MiB · 12%", "13"],
    ["a 3 GiB download", [{ phase: "Installing", received: 3 * 1024 ** 3, total: 3 * 1024 ** 3 }], "Installing3,072 MiB / 3,072 MiB · 100%", "100"],
  ])("shows a job %s", async (_, messages, text, value) => {
    const { store, installs } = await downloading();
    act(() => void store().install(store().library[0]!));
    await until(() => installs.waiting.length === 1);
    const updates = installs.waiting[0]!.channel("updates");
    act(() => messages.forEach((message) => updates.send(message)));
    await until(() => line(rows()[0]!) === text);
    expect(bar(rows()[0]!)).toBe(value);
  });

  it("lists the newest job first, keeps finished and failed ones, with the failure under Details", async () => {
    const { store, installs } = await downloading();
    const [ember, ferry] = store().library;
    act(() => void store().install(ember!));
    act(() => void store().install(ferry!));
    await until(() => installs.waiting.length === 2);
    const [first, second] = [installs.next(), installs.next()];
    await act(async () => {
      first.channel("updates").send({ phase: "Downloading", received: 2048, total: 2048 });
      first.resolve();
      second.reject("Download is not the declared size: expected 2048 bytes, got 1024");
    });
    await until(() => store().jobs.every((job) => job.phase === "Installed" || job.phase === "Failed"));

    expect(rows().map((row) => within(row).getAllByRole("button")[0]!.textContent)).toEqual(["Night Ferry", "Ember Tide"]);
    expect(line(rows()[0]!)).toBe("Failed");
    const details = rows()[0]!.querySelector("details")!;
    expect(details.querySelector("summary")!.textContent).toBe("Details");
    expect(details.textContent).toContain("expected 2048 bytes, got 1024");
    expect(line(rows()[1]!)).toBe("Installed2 KiB / 2 KiB · 100%");
    expect(rows()[1]!.querySelector("details")).toBeNull();

    fireEvent.click(within(rows()[1]!).getByRole("button", { name: "Ember Tide" }));
    expect(store().id).toBe("ember-tide");
  });
});
