import { useEffect, useState } from "react";
import { launcherVersion } from "../lib/commands";

/** The launcher's version, asked once per mount; null until known, and for good if the shell cannot tell. */
export function useLauncherVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let mounted = true;
    launcherVersion().then(
      (text) => {
        if (mounted) setVersion(text);
      },
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);
  return version;
}
