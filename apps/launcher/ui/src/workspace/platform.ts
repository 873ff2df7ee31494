/** Read once: the window buttons follow the desktop the launcher runs on. */
export const isMac = typeof navigator !== "undefined" && navigator.userAgent.includes("Macintosh");
