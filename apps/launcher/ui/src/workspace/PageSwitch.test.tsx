import { act, render, screen, waitFor } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { stubReducedMotion } from "../app/testing";
import { PageSwitch } from "./PageSwitch";

function Content({ page }: { page: string }) {
  const scroll = useRef<HTMLDivElement>(null);
  return (
    <div ref={scroll} data-testid="content">
      <PageSwitch screen={page} scroll={scroll}>
        <button type="button">{page}</button>
      </PageSwitch>
    </div>
  );
}

const screenOf = (page: string) => screen.queryByText(page)?.closest<HTMLElement>(".page-screen") ?? null;
const nextFrame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));

describe("PageSwitch", () => {
  it("lets the old page leave, inert, before the new one enters at the top of the content", async () => {
    stubReducedMotion(false);
    const { rerender } = render(<Content page="home" />);
    // The first page after the workspace opens is simply there.
    expect(screenOf("home")!.style.opacity).toBe("1");
    screen.getByTestId("content").scrollTop = 480;

    rerender(<Content page="library" />);
    expect(screenOf("home")!.hasAttribute("inert")).toBe(true);
    expect(screenOf("library")).toBeNull();

    await waitFor(() => expect(screenOf("library")).not.toBeNull());
    expect(screenOf("home")).toBeNull();
    expect(screen.getByTestId("content").scrollTop).toBe(0);
    expect(screenOf("library")!.hasAttribute("inert")).toBe(false);
  });

  it("switches without fading when the system asks for reduced motion", async () => {
    stubReducedMotion(true);
    const { rerender } = render(<Content page="home" />);
    rerender(<Content page="discover" />);
    await waitFor(() => expect(screenOf("discover")).not.toBeNull());
    await nextFrame();
    expect(screenOf("discover")!.style.opacity).toBe("1");
  });
});
