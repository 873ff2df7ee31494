import { type FocusEvent, useLayoutEffect, useRef } from "react";

/**
 * Keeps the keyboard on a pair of previous and next arrows. A press that
 * disables the focused arrow (the list reached its end) would drop focus to
 * the page, so focus moves on to the other arrow. Spread `previous` and `next`
 * onto the two buttons.
 */
export function useArrowFocus() {
  const previous = useRef<HTMLButtonElement>(null);
  const next = useRef<HTMLButtonElement>(null);
  const holder = useRef<HTMLButtonElement | null>(null);

  useLayoutEffect(() => {
    const lost = holder.current;
    if (!lost?.disabled) return;
    holder.current = null;
    const other = lost === previous.current ? next.current : previous.current;
    if (other && !other.disabled) other.focus();
  });

  const tracking = {
    onFocus: (event: FocusEvent<HTMLButtonElement>) => {
      holder.current = event.currentTarget;
    },
    // The blur that comes with being disabled leaves the arrow the holder.
    onBlur: (event: FocusEvent<HTMLButtonElement>) => {
      if (!event.currentTarget.disabled) holder.current = null;
    },
  };
  return { previous: { ref: previous, ...tracking }, next: { ref: next, ...tracking } };
}
