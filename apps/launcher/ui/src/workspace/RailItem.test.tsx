import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { RailItem } from "./RailItem";

describe("rail item badge", () => {
  it.each<[number | undefined, string | null, string]>([
    [undefined, null, "Downloads"],
    [0, null, "Downloads · 0"],
    [1, "1", "Downloads · 1"],
    [3, "3", "Downloads · 3"],
    [9, "9", "Downloads · 9"],
    [10, "9+", "Downloads · 10"],
    [12, "9+", "Downloads · 12"],
  ])("with %s active jobs reads %s and is named %s", (badge, shown, name) => {
    render(<RailItem icon={<svg />} label="Downloads" badge={badge} onClick={() => {}} />);
    const item = screen.getByRole("button");
    expect(item.getAttribute("aria-label")).toBe(name);
    expect(item.getAttribute("title")).toBe("Downloads");
    expect(item.querySelector(".rail-badge")?.textContent ?? null).toBe(shown);
  });

  it("marks the current item and hides its visible parts from assistive technology", () => {
    render(<RailItem icon={<svg />} label="Ember Tide" detail="Installed" current="location" onClick={() => {}} />);
    const item = screen.getByRole("button", { name: "Ember Tide" });
    expect(item.getAttribute("aria-current")).toBe("location");
    expect(item.querySelector(".rail-icon")!.getAttribute("aria-hidden")).toBe("true");
    expect(item.querySelector(".rail-label")!.getAttribute("aria-hidden")).toBe("true");
    expect(item.querySelector(".rail-detail")!.textContent).toBe("Installed");
  });
});
