import { useEffect, useRef, useState } from "react";
import { setWindowLayout } from "../lib/commands";
import { errorText } from "../lib/errorText";

/**
 * Keeps the native window's layout in step with the wanted one and returns
 * the layout last applied (true = expanded), or undefined while a call is
 * unsettled. The window opens compact.
 *
 * Only the newest call counts: one that settles after the wanted layout has
 * changed again is ignored, error and all. Every change asks the native side
 * again, even a change back to the applied layout, because the overtaken call
 * may already have resized the window.
 */
export function useWindowLayout(wantedExpanded: boolean, onError: (text: string) => void): boolean | undefined {
  const [applied, setApplied] = useState<boolean | undefined>(false);
  // The window's size is unknown from the render that wants another layout on,
  // not from the call's start: an overtaken call may resize it either way.
  const [wantedBefore, setWantedBefore] = useState(wantedExpanded);
  if (wantedBefore !== wantedExpanded) {
    setWantedBefore(wantedExpanded);
    setApplied(undefined);
  }
  const asked = useRef(false);
  const newestCall = useRef(0);
  const reportError = useRef(onError);
  reportError.current = onError;

  useEffect(() => {
    if (wantedExpanded === asked.current) return;
    asked.current = wantedExpanded;
    const call = ++newestCall.current;
    const isNewest = () => newestCall.current === call;
    setWindowLayout(wantedExpanded)
      .catch((failure: unknown) => {
        if (isNewest()) reportError.current(errorText(failure));
      })
      .finally(() => {
        if (isNewest()) setApplied(wantedExpanded);
      });
  }, [wantedExpanded]);

  return applied;
}
