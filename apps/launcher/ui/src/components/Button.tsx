import type { ButtonHTMLAttributes } from "react";
import { useSquircle } from "../hooks/useSquircle";
import { cn } from "../lib/cn";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  /** The accent call to action; otherwise the quiet secondary style. */
  primary?: boolean;
}

/**
 * A button marked `aria-disabled` looks and is announced as disabled, and its
 * presses are ignored; unlike a `disabled` one it keeps the keyboard focus,
 * which WebKit takes away from a focused button that turns disabled.
 */
export function Button({ primary = false, className, onClick, ...rest }: ButtonProps) {
  const squircle = useSquircle("control");
  const ignoresPresses = rest["aria-disabled"] === true || rest["aria-disabled"] === "true";
  return (
    <button
      {...rest}
      type="button"
      ref={squircle}
      className={cn(primary ? "cta" : "secondary", className)}
      onClick={ignoresPresses ? undefined : onClick}
    />
  );
}
