import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { searchFieldId } from "./WorkspaceToolbar";
import { useInputGuards } from "./useInputGuards";

let page: HTMLDivElement;
let search: HTMLInputElement;
let notes: HTMLTextAreaElement;
let checkbox: HTMLInputElement;
let unmount: () => void;

beforeEach(() => {
  page = document.body.appendChild(document.createElement("div"));
  search = document.body.appendChild(Object.assign(document.createElement("input"), { type: "text", id: searchFieldId }));
  notes = document.body.appendChild(document.createElement("textarea"));
  checkbox = document.body.appendChild(Object.assign(document.createElement("input"), { type: "checkbox" }));
  ({ unmount } = renderHook(() => useInputGuards()));
});

afterEach(() => {
  unmount();
  document.body.replaceChildren();
});

type Target = "page" | "search" | "notes" | "checkbox";
const targets = (): Record<Target, HTMLElement> => ({ page, search, notes, checkbox });

function press(target: Target, key: string, modifiers: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers });
  targets()[target].dispatchEvent(event);
  return event.defaultPrevented;
}

describe("input guards", () => {
  it.each<[string, Target, string, KeyboardEventInit, boolean]>([
    ["F5", "page", "F5", {}, true],
    ["F5 in the search field", "search", "F5", {}, true],
    ["Ctrl+R", "page", "r", { ctrlKey: true }, true],
    ["Ctrl+Shift+R", "page", "R", { ctrlKey: true, shiftKey: true }, true],
    ["Cmd+R", "page", "r", { metaKey: true }, true],
    ["Ctrl+Alt+R", "page", "r", { ctrlKey: true, altKey: true }, false],
    ["Ctrl+P", "page", "p", { ctrlKey: true }, true],
    ["Ctrl++", "page", "+", { ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+=", "page", "=", { ctrlKey: true }, true],
    ["Ctrl+-", "page", "-", { ctrlKey: true }, true],
    ["Cmd+0", "page", "0", { metaKey: true }, true],
    ["Cmd+A on the page", "page", "a", { metaKey: true }, true],
    ["Cmd+A in the search field", "search", "a", { metaKey: true }, false],
    ["Ctrl+A in a text area", "notes", "a", { ctrlKey: true }, false],
    ["Ctrl+A on a checkbox", "checkbox", "a", { ctrlKey: true }, true],
    ["Ctrl+C", "page", "c", { ctrlKey: true }, false],
    ["plain R", "page", "r", {}, false],
    ["Ctrl+R while composing", "search", "r", { ctrlKey: true, isComposing: true }, false],
  ])("%s: blocked %s", (_, target, key, modifiers, blocked) => {
    expect(press(target, key, modifiers)).toBe(blocked);
  });

  it.each([
    ["k", { ctrlKey: true }],
    ["f", { metaKey: true }],
  ])("mod+%s is blocked and moves focus into the search field", (key, modifiers) => {
    page.tabIndex = 0;
    page.focus();
    expect(press("page", key, modifiers)).toBe(true);
    expect(document.activeElement).toBe(search);
  });

  it("only blocks mod+K on the compact screens, where there is no search field", () => {
    search.remove();
    expect(press("page", "k", { ctrlKey: true })).toBe(true);
  });

  it("cancels the context menu, dragging and dropping everywhere, and selection outside text fields", () => {
    for (const type of ["contextmenu", "dragstart", "dragover", "drop"]) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      search.dispatchEvent(event);
      expect(event.defaultPrevented, type).toBe(true);
    }
    const select = (target: HTMLElement) => {
      const event = new Event("selectstart", { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([select(page), select(search), select(notes)]).toEqual([true, false, false]);
  });

  it("lets everything through again once removed", () => {
    unmount();
    expect(press("page", "r", { ctrlKey: true })).toBe(false);
  });
});
