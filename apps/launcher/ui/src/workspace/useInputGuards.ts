import { useEffect } from "react";
import { searchFieldId } from "./WorkspaceToolbar";

// Print, reload and zoom: a launcher window is no browser tab.
const blockedShortcutKeys = new Set(["p", "r", "+", "=", "-", "0"]);
const searchShortcutKeys = new Set(["k", "f"]);
const textInputTypes = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
const cancelledEverywhere = ["contextmenu", "dragstart", "dragover", "drop"] as const;

export function isTextField(target: EventTarget | null): boolean {
  if (typeof HTMLTextAreaElement !== "undefined" && target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && textInputTypes.has(target.type);
}

/** What a key press does to the page: let the browser have it, block it, or block it and go to the search field. */
export function shortcutOutcome(event: KeyboardEvent): "allow" | "block" | "search" {
  if (event.isComposing) return "allow";
  const key = event.key.toLowerCase();
  if (key === "f5") return "block";
  // Alt releases the block: Ctrl+Alt combinations belong to the system and input methods.
  const mod = (event.metaKey || event.ctrlKey) && !event.altKey;
  if (!mod) return "allow";
  if (blockedShortcutKeys.has(key)) return "block";
  if (key === "a") return isTextField(event.target) ? "allow" : "block";
  if (searchShortcutKeys.has(key)) return "search";
  return "allow";
}

function cancel(event: Event) {
  event.preventDefault();
}

function onSelectStart(event: Event) {
  if (!isTextField(event.target)) event.preventDefault();
}

function onKeyDown(event: KeyboardEvent) {
  const outcome = shortcutOutcome(event);
  if (outcome === "allow") return;
  event.preventDefault();
  // The field exists only while the workspace is shown; on the compact screens the keys are only blocked.
  if (outcome === "search") document.getElementById(searchFieldId)?.focus();
}

/** Page-wide guards against browser behaviour that has no place in the launcher; installed once by the root. */
export function useInputGuards() {
  useEffect(() => {
    for (const type of cancelledEverywhere) document.addEventListener(type, cancel);
    document.addEventListener("selectstart", onSelectStart);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      for (const type of cancelledEverywhere) document.removeEventListener(type, cancel);
      document.removeEventListener("selectstart", onSelectStart);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, []);
}
