// Which single action the game's button offers: the first row that holds wins.
import type { GameCard } from "../../lib/cards";
import type { Installed } from "../../lib/commands";
import type { DictionaryKey } from "../../lib/i18n/dictionary";
import type { GamePage } from "../../lib/schemas";
import type { InstallJob } from "../../stores/launcher";
import { activeJob, inLibrary, installedEntry } from "../gameState";

/** What a press does; "none" for a button that is always disabled. */
export type GameActionKind = "open" | "launch" | "downloads" | "install" | "claim" | "none";
export type GameActionIcon = "arrow-up-right" | "play" | "download" | "library";

export interface GameAction {
  /** A dictionary key, or the job's phase for a game being installed. */
  label: { key: DictionaryKey } | { phase: string };
  icon: GameActionIcon;
  kind: GameActionKind;
}

export interface GameActionInputs {
  id: string;
  installs: readonly Installed[];
  jobs: readonly InstallJob[];
  library: readonly GameCard[];
  /** The store's open game and its page, when loaded. */
  openId: string;
  detail: GamePage | undefined;
  platform: string;
  free: boolean | undefined;
}

const installablePlatforms = new Set(["windows", "macos"]);

export function gameAction({ id, installs, jobs, library, openId, detail, platform, free }: GameActionInputs): GameAction {
  const shown = openId === id && detail !== undefined && detail.slug === id;
  if (!shown) return { label: { key: "viewGame" }, icon: "arrow-up-right", kind: "open" };

  const owned = inLibrary(library, id) || detail.viewer.owned;
  if (!owned) {
    return free ? { label: { key: "addGame" }, icon: "library", kind: "claim" } : { label: { key: "purchaseUnavailable" }, icon: "library", kind: "none" };
  }
  const installed = installedEntry(installs, id);
  if (installed) {
    return installed.playable ? { label: { key: "play" }, icon: "play", kind: "launch" } : { label: { key: "unsupported" }, icon: "play", kind: "none" };
  }
  // A finished job proves nothing: its game may have been removed from disk
  // since, and the installed list read after it is what holds.
  const job = activeJob(jobs, id);
  if (job) return { label: { phase: job.phase }, icon: "download", kind: "downloads" };
  const installable = installablePlatforms.has(platform) && detail.platforms.includes(platform);
  return installable ? { label: { key: "install" }, icon: "download", kind: "install" } : { label: { key: "noBuild" }, icon: "download", kind: "none" };
}
