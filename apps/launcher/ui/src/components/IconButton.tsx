import type { ButtonHTMLAttributes } from "react";
import { useSquircle } from "../hooks/useSquircle";
import { cn } from "../lib/cn";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  /** Named aloud and shown as the tooltip, since the button shows only its icon. */
  label: string;
}

export function IconButton({ label, className, children, ...rest }: IconButtonProps) {
  const squircle = useSquircle("control");
  return (
    <button {...rest} type="button" ref={squircle} className={cn("icon-button", className)} aria-label={label} title={label}>
      {children}
    </button>
  );
}
