import type { ReactNode } from "react";

export interface RailItemProps {
  icon: ReactNode;
  label: string;
  detail?: string | undefined;
  current?: "page" | "location" | undefined;
  /** A count shown on the icon; 0 shows nothing. */
  badge?: number | undefined;
  onClick: () => void;
}

/** What the badge reads: the count, capped at "9+"; nothing for none. */
export function badgeText(badge: number | undefined): string | undefined {
  if (badge === undefined || !(badge > 0)) return undefined;
  return badge > 9 ? "9+" : String(badge);
}

/** The accessible name carries the raw count, never the capped one. */
export function railItemName(label: string, badge: number | undefined): string {
  return badge === undefined ? label : `${label} · ${badge}`;
}

export function RailItem({ icon, label, detail, current, badge, onClick }: RailItemProps) {
  const shownBadge = badgeText(badge);
  return (
    <button
      type="button"
      className="rail-item"
      title={label}
      aria-current={current}
      aria-label={railItemName(label, badge)}
      onClick={onClick}
    >
      <span className="rail-icon" aria-hidden="true">
        {icon}
        {shownBadge && <span className="rail-badge">{shownBadge}</span>}
      </span>
      <span className="rail-label" aria-hidden="true">
        <span>{label}</span>
        {detail && <span className="rail-detail">{detail}</span>}
      </span>
    </button>
  );
}
