// The column every compact screen centres its content in. The bottom padding
// matches the title bar above, so the content sits in the window's middle.
export const compactScreenClass =
  "content-reveal mx-auto flex min-h-0 w-full max-w-80 flex-1 flex-col items-center justify-center-safe overflow-y-auto px-2 pb-[var(--title-bar-height)] text-center";
