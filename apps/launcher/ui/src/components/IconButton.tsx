import { type ButtonHTMLAttributes, type RefObject, useCallback } from "react";
import { useSquircle } from "../hooks/useSquircle";
import { cn } from "../lib/cn";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  /** Named aloud and shown as the tooltip, since the button shows only its icon. */
  label: string;
  ref?: RefObject<HTMLButtonElement | null>;
}

export function IconButton({ label, className, children, ref, ...rest }: IconButtonProps) {
  const squircle = useSquircle("control");
  const attach = useCallback(
    (element: HTMLButtonElement | null) => {
      if (ref) ref.current = element;
      const release = squircle(element);
      return () => {
        if (ref) ref.current = null;
        release?.();
      };
    },
    [ref, squircle],
  );
  return (
    <button {...rest} type="button" ref={attach} className={cn("icon-button", className)} aria-label={label} title={label}>
      {children}
    </button>
  );
}
