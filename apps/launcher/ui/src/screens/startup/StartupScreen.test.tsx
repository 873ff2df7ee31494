import { render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import entryPage from "../../../index.html?raw";
import { StartupScreen } from "./StartupScreen";

// jsdom has no matchMedia; this one lets a test flip the reduced-motion
// preference and tells listeners, as a real media query list would.
let reduceMotion = false;
const motionListeners = new Set<() => void>();

function setReducedMotion(value: boolean) {
  reduceMotion = value;
  motionListeners.forEach((listener) => listener());
}

beforeAll(() => {
  window.matchMedia = (query: string) =>
    ({
      media: query,
      get matches() {
        return query.includes("prefers-reduced-motion") && reduceMotion;
      },
      addEventListener: (_: string, listener: () => void) => motionListeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => motionListeners.delete(listener),
    }) as unknown as MediaQueryList;
});

// Tag, classes and the attributes that matter, element by element, so the
// static copy in index.html and the rendered screen can be compared.
function outline(root: Element): string[] {
  return [root, ...root.querySelectorAll("*")].map((element) => {
    const kept = ["src", "width", "height", "alt", "draggable"]
      .filter((name) => element.hasAttribute(name))
      .map((name) => `${name}=${element.getAttribute(name)}`);
    return [element.tagName.toLowerCase(), element.className, ...kept].join(" ");
  });
}

describe("StartupScreen", () => {
  it("matches the static copy that index.html shows before the script runs", () => {
    const page = new DOMParser().parseFromString(entryPage, "text/html");
    const staticView = page.querySelector("#root .launcher-window.startup-fallback[aria-busy=true] > .startup-view");
    expect(staticView).not.toBeNull();

    const { container } = render(<StartupScreen status="" />);
    expect(outline(container.querySelector(".startup-view")!)).toEqual(outline(staticView!));
  });

  it("shows the title and status, and hides the decoration from assistive technology", () => {
    const { container } = render(<StartupScreen status="Checking for updates" />);

    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Corvane");
    expect(screen.getByRole("status").textContent).toBe("Checking for updates");
    expect(screen.queryByRole("img")).toBeNull();

    const logo = container.querySelector<HTMLImageElement>(".startup-logo img")!;
    expect(logo.getAttribute("alt")).toBe("");
    expect(logo.draggable).toBe(false);
    for (const selector of [".startup-logo", ".startup-track"]) {
      expect(container.querySelector(selector)!.getAttribute("aria-hidden")).toBe("true");
    }
  });

  it.each([
    { reduced: false, transform: "translateX(-88px)" },
    { reduced: true, transform: "" },
  ])("places the indicator for a pass, or still in the middle (reduced motion: $reduced)", ({ reduced, transform }) => {
    setReducedMotion(reduced);
    const { container } = render(<StartupScreen status="" />);
    const indicator = container.querySelector<HTMLElement>(".startup-indicator")!;
    expect(indicator.style.transform).toBe(transform);
  });
});
