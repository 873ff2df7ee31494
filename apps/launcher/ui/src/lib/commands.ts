// Every call the page makes, with its arguments and the shape of its answer.
// Only the catalogue, game and library answers are validated; the others are
// the launcher's own records and are read by their keys.
import type { Locale } from "./i18n/locale";
import { type Channel, inShell, invoke, windowLabel } from "./native";
import { type GameCard, cardFromLibraryEntry } from "./cards";
import { type CatalogPage, CatalogPageSchema, type GamePage, GamePageSchema, LibrarySchema, validated } from "./schemas";

export interface User {
  id: string;
  name: string;
  email: string;
  image: string | null;
}

export interface Installed {
  slug: string;
  playable: boolean;
}

export interface Preferences {
  locale?: Locale;
  soundsOn?: boolean;
}

export type CatalogSort = "new" | "popular" | "top";

/** One message of an install's progress channel. */
export interface Progress {
  phase: string;
  received: number;
  total: number;
}

export type UpdateProgress =
  | { phase: "downloading"; received: number; total: number | null }
  | { phase: "installing" }
  | { phase: "restarting" };

export interface Release {
  status: "available";
  version: string;
  currentVersion: string;
  notes: string;
}

export type CheckResult = { status: "unconfigured" } | { status: "current" } | Release;

export function getSession(): Promise<User | null> {
  return invoke<User | null>("session");
}

/** Settles when the browser sign-in has finished or was cancelled. */
export async function browserSignIn(): Promise<void> {
  await invoke("browser_sign_in");
}

export async function cancelSignIn(): Promise<void> {
  await invoke("cancel_sign_in");
}

export async function signOut(): Promise<void> {
  await invoke("sign_out");
}

/** `query` goes out exactly as typed, blanks included; the empty text means no search. */
export async function loadCatalog(query: string, page: number, sort: CatalogSort, locale: Locale): Promise<CatalogPage> {
  return validated(CatalogPageSchema, await invoke("catalog", { page, query, sort, locale }));
}

export async function loadGame(id: string, locale: Locale): Promise<GamePage> {
  return validated(GamePageSchema, await invoke("game", { id, locale }));
}

export async function loadLibrary(locale: Locale): Promise<GameCard[]> {
  return validated(LibrarySchema, await invoke("library", { locale })).map(cardFromLibraryEntry);
}

export function listInstalled(): Promise<Installed[]> {
  return invoke<Installed[]>("installed");
}

export function getPlatform(): Promise<string> {
  return invoke<string>("platform");
}

export async function claimGame(id: string): Promise<void> {
  await invoke("claim", { id });
}

/** Settles when the game is installed or the install failed. */
export async function installGame(id: string, updates: Channel<Progress>): Promise<void> {
  await invoke("install_game", { id, updates });
}

export async function launchGame(id: string): Promise<void> {
  await invoke("launch_game", { id });
}

export function getNativePreferences(): Promise<Preferences> {
  return invoke<Preferences>("get_preferences");
}

export async function saveNativePreferences(patch: Preferences): Promise<void> {
  await invoke("save_preferences", { patch });
}

/** A plain browser has no window to resize: the layout counts as applied at once. */
export async function setWindowLayout(expanded: boolean): Promise<void> {
  if (inShell()) {
    await invoke("set_window_layout", { expanded });
  }
}

/** A plain browser has no update feed: it answers as an unconfigured build. */
export async function checkLauncherUpdate(): Promise<CheckResult> {
  if (!inShell()) {
    return { status: "unconfigured" };
  }
  return invoke<CheckResult>("check_launcher_update");
}

/** On success the native side restarts the launcher, and the page goes with it. */
export async function installLauncherUpdate(events: Channel<UpdateProgress>): Promise<void> {
  await invoke("install_launcher_update", { events });
}

/** The launcher's version, or null in a plain browser, where none is shown. */
export async function launcherVersion(): Promise<string | null> {
  if (!inShell()) {
    return null;
  }
  return invoke<string>("plugin:app|version");
}

export async function minimizeWindow(): Promise<void> {
  await invoke("plugin:window|minimize", { label: windowLabel() });
}

export async function closeWindow(): Promise<void> {
  await invoke("plugin:window|close", { label: windowLabel() });
}
