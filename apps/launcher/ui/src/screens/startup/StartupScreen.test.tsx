import { render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import entryPage from "../../../index.html?raw";
import { LanguageProvider } from "../../stores/language";
import { pickJoke, startupJoke, startupJokes } from "./jokes";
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
    expect(container.querySelector(".startup-status")!.textContent).toBe("Checking for updates");
    expect(screen.queryByRole("img")).toBeNull();

    const logo = container.querySelector<HTMLImageElement>(".startup-logo img")!;
    expect(logo.getAttribute("alt")).toBe("");
    expect(logo.draggable).toBe(false);
    // The status is announced by the root, which keeps its region across screens.
    for (const selector of [".startup-logo", ".startup-status", ".startup-track"]) {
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

  it("shows a joke in the interface language in place of the status", () => {
    const { container } = render(
      <LanguageProvider initialLocale="uk">
        <StartupScreen status="Перевіряємо оновлення" showJoke />
      </LanguageProvider>,
    );
    expect(startupJokes.map((texts) => texts[2])).toContain(container.querySelector(".startup-status")!.textContent);
  });
});

describe("start-up jokes", () => {
  it("gives each of the six jokes the same share of the random range", () => {
    const picks = Array.from({ length: 600 }, (_, step) => pickJoke(step / 600));
    for (let joke = 0; joke < 6; joke++) {
      expect(picks.filter((pick) => pick === joke)).toHaveLength(100);
    }
    expect(pickJoke(0.999999)).toBe(5);
  });

  it("keeps the same joke across languages", () => {
    expect([startupJoke("ru", 1), startupJoke("en", 1), startupJoke("uk", 1)]).toEqual([
      "Ставим чайник. Это часть спидрана.",
      "Putting the kettle on. It’s part of the speedrun.",
      "Ставимо чайник. Це частина спідрану.",
    ]);
  });
});
