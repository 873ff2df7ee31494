import { UserRound } from "lucide-react";
import { useState } from "react";
import type { User } from "../lib/commands";
import { cn } from "../lib/cn";

export interface ProfileAvatarProps {
  user: User | null;
  /** Extra classes; size and type utilities here override the 36 px default. */
  className?: string;
}

/** The first letter of each of the first two words; upper case comes from the style. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "")
    .slice(0, 2)
    .map((word) => String.fromCodePoint(word.codePointAt(0)!))
    .join("");
}

export function ProfileAvatar({ user, className }: ProfileAvatarProps) {
  // Only the address that failed is given up on, so a later picture is tried again.
  const [failed, setFailed] = useState<string>();
  const image = user?.image && user.image !== failed ? user.image : undefined;
  const letters = user ? initials(user.name) : "";
  return (
    <span
      aria-hidden="true"
      className={cn(
        "profile-avatar inline-grid size-9 shrink-0 place-items-center overflow-hidden rounded-full bg-surface-3 text-xs font-semibold uppercase text-foreground",
        className,
      )}
    >
      {image ? (
        <img src={image} alt="" draggable={false} className="size-full object-cover" onError={() => setFailed(image)} />
      ) : letters ? (
        // Drawn by the style sheet rather than written into the document: the
        // letters are decoration, and as text they would become part of the
        // visible label of whatever button holds the avatar.
        <span data-initials={letters} className="before:content-[attr(data-initials)]" />
      ) : (
        <UserRound size={15} />
      )}
    </span>
  );
}
