import { type KeyboardEvent, type MouseEvent, useRef } from "react";

/** A press this soon after the one that acted belongs to the same double-click or doubled key. */
export const doublePressIntervalMs = 500;

const pressKeys = new Set(["Enter", " "]);

/**
 * One press, one action: a held key's auto-repeat presses nothing, and the
 * second click of a double-click, or any press within the double-press
 * interval after the button acted, is ignored. A button that changes its
 * action once pressed ("Install" turns "Queued", which opens Downloads) would
 * otherwise take the second press as a new one.
 */
export function useSinglePress(action: (() => void) | undefined) {
  const actedAt = useRef(Number.NEGATIVE_INFINITY);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.repeat && pressKeys.has(event.key)) event.preventDefault();
  };
  const onClick =
    action &&
    ((event: MouseEvent) => {
      const now = performance.now();
      if (event.detail > 1 || now - actedAt.current < doublePressIntervalMs) return;
      actedAt.current = now;
      action();
    });
  return { onKeyDown, onClick };
}
