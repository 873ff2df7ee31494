import type { ReactNode } from "react";

export interface RailProps {
  side: "start" | "end";
  children?: ReactNode;
}

/** A rail column; its widening on hover or keyboard focus is the style sheet's. */
export function Rail({ side, children }: RailProps) {
  return (
    <aside className="rail-slot" data-side={side}>
      <div className="rail-surface">
        <div className="rail-content">{children}</div>
      </div>
    </aside>
  );
}
