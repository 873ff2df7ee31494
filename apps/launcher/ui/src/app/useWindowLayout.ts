import { useEffect, useRef, useState } from "react";
import { setWindowLayout } from "../lib/commands";
import { errorText } from "../lib/errorText";

/**
 * Keeps the native window's layout in step with the wanted one and returns
 * the layout last applied (true = expanded). The window opens compact.
 *
 * Only the newest call counts: one that settles after the wanted layout has
 * changed again is ignored, error and all. Every change asks the native side
 * again, even a change back to the applied layout, because the overtaken call
 * may already have resized the window.
 */
export function useWindowLayout(wantedExpanded: boolean, onError: (text: string) => void): boolean {
  const [applied, setApplied] = useState(false);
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
