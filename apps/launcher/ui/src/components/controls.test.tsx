import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSquircle } from "../hooks/useSquircle";
import { cn } from "../lib/cn";
import { Button } from "./Button";
import { CoverImage } from "./CoverImage";
import { IconButton } from "./IconButton";
import { ProgressBar } from "./ProgressBar";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("smoothed corners", () => {
  const observers: { callback: ResizeObserverCallback; disconnected: boolean }[] = [];

  function resize(element: Element, width: number, height: number) {
    const entry = { target: element, borderBoxSize: [{ inlineSize: width, blockSize: height }] };
    act(() => observers.at(-1)!.callback([entry as unknown as ResizeObserverEntry], {} as ResizeObserver));
  }

  function Panel() {
    return <div data-testid="panel" ref={useSquircle()} />;
  }

  it("clips only once the element has a size, and follows every resize", () => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        private readonly record: { callback: ResizeObserverCallback; disconnected: boolean };
        constructor(callback: ResizeObserverCallback) {
          this.record = { callback, disconnected: false };
          observers.push(this.record);
        }
        observe() {}
        disconnect() {
          this.record.disconnected = true;
        }
      },
    );
    const { unmount } = render(<Panel />);
    const panel = screen.getByTestId("panel");
    // jsdom lays nothing out: the panel measures 0 × 0 when attached.
    expect(panel.hasAttribute("data-squircle")).toBe(false);

    resize(panel, 320, 180);
    const first = panel.style.getPropertyValue("--squircle-path");
    expect(first).toMatch(/^path\('M .+'\)$/);
    expect(panel.hasAttribute("data-squircle")).toBe(true);

    resize(panel, 640, 180);
    expect(panel.style.getPropertyValue("--squircle-path")).not.toBe(first);

    unmount();
    expect(observers.at(-1)!.disconnected).toBe(true);
  });
});

describe("CoverImage", () => {
  it("falls back to the placeholder once, and shows the picture when loaded", () => {
    const { container } = render(<CoverImage src="https://cdn.example/broken.webp" alt="Ember Tide" position="center 44%" />);
    const frame = container.querySelector(".cover-image")!;
    const image = () => screen.getByRole("img", { name: "Ember Tide" }) as HTMLImageElement;
    expect([image().getAttribute("loading"), image().getAttribute("decoding"), image().draggable]).toEqual(["lazy", "async", false]);
    expect(image().style.objectPosition).toBe("center 44%");

    fireEvent.error(image());
    expect(image().getAttribute("src")).toBe("/placeholder.svg");
    fireEvent.error(image());
    expect(image().getAttribute("src")).toBe("/placeholder.svg");

    expect(frame.hasAttribute("data-loaded")).toBe(false);
    fireEvent.load(image());
    expect(frame.hasAttribute("data-loaded")).toBe(true);
  });

  it("tries a new address after an earlier one failed", () => {
    const { rerender } = render(<CoverImage src="https://cdn.example/a.webp" alt="" eager />);
    const image = () => document.querySelector("img")!;
    fireEvent.error(image());
    rerender(<CoverImage src="https://cdn.example/b.webp" alt="" eager />);
    expect(image().getAttribute("src")).toBe("https://cdn.example/b.webp");
    expect(image().getAttribute("loading")).toBe("eager");
  });
});

describe("buttons and progress", () => {
  it("names icon buttons by their label and keeps every button from submitting", () => {
    render(
      <>
        <IconButton label="Refresh" className="size-8" onClick={() => {}}>
          <svg />
        </IconButton>
        <Button primary>Play</Button>
        <Button className="min-h-11">Back</Button>
      </>,
    );
    const refresh = screen.getByRole("button", { name: "Refresh" });
    expect(refresh).toMatchObject({ type: "button", title: "Refresh", className: "icon-button size-8" });
    expect(screen.getByRole("button", { name: "Play" })).toMatchObject({ type: "button", className: "cta" });
    expect(screen.getByRole("button", { name: "Back" }).className).toBe("secondary min-h-11");
  });

  it.each([
    [12.5, "13", "12.5%"],
    [130, "130", "100%"],
  ])("reports %d as %s and fills %s", (value, now, width) => {
    render(<ProgressBar value={value} label="Ember Tide" tone="accent" />);
    const bar = screen.getByRole("progressbar", { name: "Ember Tide" });
    expect([bar.getAttribute("aria-valuemin"), bar.getAttribute("aria-valuemax"), bar.getAttribute("aria-valuenow")]).toEqual([
      "0",
      "100",
      now,
    ]);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
    expect(bar.dataset.tone).toBe("accent");
  });

  it("joins classes and lets the later of two conflicting utilities win", () => {
    expect(cn("pill h-5 px-1.5", false, ["text-xs", { "h-[22px]": true, hidden: false }], undefined, 0)).toBe(
      "pill px-1.5 text-xs h-[22px]",
    );
  });
});
