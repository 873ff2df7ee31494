// Placeholder until the avatar is built: the user's initial on a round plate.
import type { User } from "../lib/commands";
import { cn } from "../lib/cn";

export interface ProfileAvatarProps {
  user: User | null;
  className?: string;
}

export function ProfileAvatar({ user, className }: ProfileAvatarProps) {
  return (
    <span aria-hidden="true" className={cn("inline-grid place-items-center rounded-full", className)}>
      {user?.name.slice(0, 1).toUpperCase() ?? ""}
    </span>
  );
}
