// What the store knows about one game, as every page asks it.
import type { GameCard } from "../lib/cards";
import type { Installed } from "../lib/commands";
import { type InstallJob, isActiveJob } from "../stores/launcher";

export function installedEntry(installs: readonly Installed[], id: string): Installed | undefined {
  return installs.find((entry) => entry.slug === id);
}

/** The job of the game while it is queued, downloading or installing. */
export function activeJob(jobs: readonly InstallJob[], id: string): InstallJob | undefined {
  return jobs.find((job) => job.id === id && isActiveJob(job));
}

export function inLibrary(library: readonly GameCard[], id: string): boolean {
  return library.some((game) => game.id === id);
}

/** The library's games that are installed, in library order. */
export function installedGames(library: readonly GameCard[], installs: readonly Installed[]): GameCard[] {
  const slugs = new Set(installs.map((entry) => entry.slug));
  return library.filter((game) => slugs.has(game.id));
}

/** The share of a download that has arrived, 0 to 100; 0 until the size is known. */
export function jobPercent(job: Pick<InstallJob, "received" | "total">): number {
  return job.total > 0 ? (100 * job.received) / job.total : 0;
}
