import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { user } from "../test-support/fixtures";
import { ProfileAvatar, initials } from "./ProfileAvatar";

describe("ProfileAvatar", () => {
  it.each([
    ["  anna   maria\tsmith ", "am"],
    ["Ævar", "Æ"],
    ["𝔄lice 𝔅ob", "𝔄𝔅"],
    ["Олена Коваль", "ОК"],
    ["", ""],
    ["   ", ""],
  ])("takes the initials of %j as %j", (name, letters) => {
    expect(initials(name)).toBe(letters);
  });

  it.each([
    ["no user", null, "svg"],
    ["an empty name", user({ name: " " }), "svg"],
    ["a name", user({ name: "anna smith" }), "as"],
  ])("shows for %s without a picture: %s", (_, who, shown) => {
    const { container } = render(<ProfileAvatar user={who} />);
    const avatar = container.firstElementChild!;
    expect(avatar.getAttribute("aria-hidden")).toBe("true");
    if (shown === "svg") expect(avatar.querySelector("svg")).not.toBeNull();
    else expect(avatar.querySelector("[data-initials]")?.getAttribute("data-initials")).toBe(shown);
  });

  it("falls back to the initials when the picture fails, and tries a later picture again", () => {
    const first = user({ image: "https://cdn.example/a.webp" });
    const view = render(<ProfileAvatar user={first} className="size-16" />);
    const image = () => view.container.querySelector("img");
    expect(image()?.getAttribute("src")).toBe("https://cdn.example/a.webp");
    expect(view.container.firstElementChild!.className).toContain("size-16");
    expect(view.container.firstElementChild!.className).not.toContain("size-9");

    fireEvent.error(image()!);
    expect(image()).toBeNull();
    expect(view.container.querySelector("[data-initials]")?.getAttribute("data-initials")).toBe("AS");

    view.rerender(<ProfileAvatar user={{ ...first }} />);
    expect(image()).toBeNull();
    view.rerender(<ProfileAvatar user={user({ image: "https://cdn.example/b.webp" })} />);
    expect(image()?.getAttribute("src")).toBe("https://cdn.example/b.webp");
  });
});
