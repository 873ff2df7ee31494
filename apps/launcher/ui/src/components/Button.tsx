import type { ButtonHTMLAttributes } from "react";
import { useSquircle } from "../hooks/useSquircle";
import { cn } from "../lib/cn";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  /** The accent call to action; otherwise the quiet secondary style. */
  primary?: boolean;
}

export function Button({ primary = false, className, ...rest }: ButtonProps) {
  const squircle = useSquircle("control");
  return <button {...rest} type="button" ref={squircle} className={cn(primary ? "cta" : "secondary", className)} />;
}
