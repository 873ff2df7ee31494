import { z } from "zod";

/**
 * The text the player sees for a failure. The native side's own strings pass
 * unchanged; a failed validation shows the schema library's issue list; any
 * other failure of the page reads as its name, a colon and its message.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") {
    return failure;
  }
  if (failure instanceof z.ZodError) {
    return failure.message;
  }
  if (failure instanceof Error) {
    return `${failure.name}: ${failure.message}`;
  }
  return String(failure);
}
