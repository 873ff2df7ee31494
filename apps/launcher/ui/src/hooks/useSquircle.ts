import { getSvgPath } from "figma-squircle";
import { useCallback } from "react";

export type CornerKind = "panel" | "control";

// The panel's outline radius is a little larger than its CSS radius: the
// smoothed curve starts earlier and would otherwise look tighter.
const cornerRadius: Record<CornerKind, number> = { panel: 22, control: 10 };

function applyOutline(element: HTMLElement, kind: CornerKind, width: number, height: number) {
  if (width <= 0 || height <= 0) {
    clearOutline(element);
    return;
  }
  const outline = getSvgPath({
    width,
    height,
    cornerRadius: cornerRadius[kind],
    cornerSmoothing: 1,
    preserveSmoothing: false,
  });
  element.style.setProperty("--squircle-path", `path('${outline}')`);
  element.setAttribute("data-squircle", "");
}

function clearOutline(element: HTMLElement) {
  element.style.removeProperty("--squircle-path");
  element.removeAttribute("data-squircle");
}

/**
 * A ref callback that clips the element to a smoothed-corner outline and
 * keeps the outline in step with the element's size. Without it the style
 * sheet's plain radius applies.
 */
export function useSquircle(kind: CornerKind = "panel"): (element: HTMLElement | null) => (() => void) | undefined {
  return useCallback(
    (element: HTMLElement | null) => {
      if (!element) return undefined;
      // Layout size, not the transformed box: a pressed button shrinks by
      // scale and must keep its outline.
      applyOutline(element, kind, element.offsetWidth, element.offsetHeight);
      if (typeof ResizeObserver === "undefined") {
        return () => clearOutline(element);
      }
      const observer = new ResizeObserver((entries) => {
        for (const entry of entries) {
          const box = entry.borderBoxSize?.[0];
          const width = box ? box.inlineSize : element.offsetWidth;
          const height = box ? box.blockSize : element.offsetHeight;
          applyOutline(element, kind, width, height);
        }
      });
      observer.observe(element, { box: "border-box" });
      return () => {
        observer.disconnect();
        clearOutline(element);
      };
    },
    [kind],
  );
}
