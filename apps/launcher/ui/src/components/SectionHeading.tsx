import type { ReactNode } from "react";

export interface SectionHeadingProps {
  title: ReactNode;
  /** Placed at the right end of the row, e.g. previous and next buttons. */
  action?: ReactNode;
}

export function SectionHeading({ title, action }: SectionHeadingProps) {
  return (
    <div className="section-heading">
      <h2>{title}</h2>
      {action}
    </div>
  );
}
