import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { uninstallMockShell } from "../src/test-support/mockShell";

afterEach(() => {
  // Files that run under node (the build check) have no page to clean.
  if (typeof window === "undefined") return;
  cleanup();
  uninstallMockShell();
  localStorage.clear();
});
