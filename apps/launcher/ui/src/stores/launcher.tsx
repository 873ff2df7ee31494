import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { GameCard } from "../lib/cards";
import {
  type Installed,
  type User,
  claimGame,
  getPlatform,
  getSession,
  installGame,
  launchGame,
  listInstalled,
  loadGame,
  loadLibrary,
  signOut,
} from "../lib/commands";
import { takeEarlySession } from "../lib/earlyCalls";
import { errorText } from "../lib/errorText";
import { createChannel } from "../lib/native";
import type { GamePage } from "../lib/schemas";
import type { SoundName } from "../lib/sounds";
import { useInterfaceSounds } from "../hooks/useInterfaceSounds";
import { useLanguage } from "./language";

export type View = "home" | "discover" | "library" | "downloads" | "account";

/** The dictionary key of the success notice, or empty for none. */
export type Notice = "" | "added" | "started";

export interface InstallJob {
  id: string;
  title: string;
  cover: string;
  /** "Queued", "Downloading", "Installing", "Installed" or "Failed"; other native phases are kept as sent. */
  phase: string;
  received: number;
  total: number;
  /** Present only in phase "Failed". */
  error?: string;
}

const activePhases = new Set(["Queued", "Downloading", "Installing"]);

export function isActiveJob(job: InstallJob): boolean {
  return activePhases.has(job.phase);
}

export interface LauncherState {
  view: View;
  /** The open game's id; empty when no game page is open. */
  id: string;
  detail?: GamePage | undefined;
  query: string;
  user: User | null;
  sessionReady: boolean;
  library: GameCard[];
  installs: Installed[];
  platform: string;
  /** Newest first, at most one per game. */
  jobs: InstallJob[];
  error: string;
  notice: Notice;
  pending: boolean;
  /** Pages reload their data when this changes. */
  version: number;
}

export interface LauncherValue extends LauncherState {
  soundsOn: boolean;
  navigate: (view: View, withSound?: boolean) => void;
  openGame: (id: string) => void;
  search: (text: string) => void;
  setError: (text: string) => void;
  /** Rejects with the failure of any of its calls. */
  sync: () => Promise<void>;
  /** Runs an action with the pending flag, error text and sounds; never rejects. */
  perform: (step: () => Promise<unknown>) => Promise<void>;
  claim: (game: GameCard) => Promise<void>;
  launch: (game: GameCard) => Promise<void>;
  install: (game: GameCard) => Promise<void>;
  logout: () => Promise<void>;
  reload: () => void;
  toggleSounds: () => void;
  playSound: (name: SoundName) => void;
}

const initialState: LauncherState = {
  view: "home",
  id: "",
  detail: undefined,
  query: "",
  user: null,
  sessionReady: false,
  library: [],
  installs: [],
  platform: "",
  jobs: [],
  error: "",
  notice: "",
  pending: false,
  version: 0,
};

const syncIntervalMs = 60_000;

/**
 * The installed list with the games whose install ended after it was asked
 * for: such a game counts as installed and playable until a list asked for
 * after its install ended says otherwise.
 */
function withEndedInstalls(listed: Installed[], ended: Iterable<string>): Installed[] {
  const missing = [...ended].filter((id) => !listed.some((entry) => entry.slug === id));
  return missing.length === 0 ? listed : [...listed, ...missing.map((slug) => ({ slug, playable: true }))];
}

/**
 * Takes the installed list of request number `asked`. It has the last word on
 * every install that ended before it was asked for; `ended` maps each ended
 * install still waiting for that word to the first request that has it.
 */
function takeInstalledList(listed: Installed[], asked: number, ended: Map<string, number>): Installed[] {
  for (const [id, firstWithTheWord] of ended) if (asked >= firstWithTheWord) ended.delete(id);
  return withEndedInstalls(listed, ended.keys());
}

const LauncherContext = createContext<LauncherValue | null>(null);

export interface LauncherProviderProps {
  /** The saved sound setting; sounds are on without one. */
  initialSoundsOn?: boolean;
  children?: ReactNode;
}

export function LauncherProvider({ initialSoundsOn = true, children }: LauncherProviderProps) {
  const { locale } = useLanguage();
  const { soundsOn, toggleSounds, playSound } = useInterfaceSounds(initialSoundsOn);

  const [state, setState] = useState(initialState);
  // Actions run across awaits and must see what is current then, not what
  // was current when they were made.
  const current = useRef(initialState);
  const update = useCallback((change: (state: LauncherState) => Partial<LauncherState>) => {
    const next = { ...current.current, ...change(current.current) };
    current.current = next;
    setState(next);
  }, []);

  const localeNow = useRef(locale);
  localeNow.current = locale;
  // Only the newest synchronisation may set the account's data.
  const generation = useRef(0);
  const installsInFlight = useRef(new Set<string>());
  // Focus and the timer ask for synchronisations far more often than a slow
  // platform answers; they wait for the ones in flight instead of outdating
  // them, so one of them lands. At most one waits.
  const syncsInFlight = useRef(0);
  const afterSyncs = useRef<(() => void) | null>(null);
  // Installed-list requests are numbered, so an answer tells whether it was
  // asked for after an install ended.
  const installedAsks = useRef(0);
  const endedInstalls = useRef(new Map<string, number>());
  // Moves when the player begins to sign out: an install that ends afterwards
  // reports nothing.
  const signOuts = useRef(0);
  // The install whose failure last set the error, and the text it set.
  const installFailure = useRef<{ id: string; text: string } | null>(null);

  const setError = useCallback((text: string) => update(() => ({ error: text })), [update]);
  const showFailure = useCallback((failure: unknown) => setError(errorText(failure)), [setError]);

  const synchronise = useCallback(async () => {
    const mine = ++generation.current;
    const user = await (takeEarlySession() ?? getSession());
    if (generation.current !== mine) return;
    if (user === null) {
      endedInstalls.current.clear();
      update(() => ({ user: null, id: "", library: [], installs: [], jobs: [] }));
      return;
    }
    // The player arrives together with their library and installed games, so
    // no screen says the library is empty before it has answered. A list that
    // answered is taken even when the other failed, so a failing platform
    // does not hide what is installed on this machine.
    const asked = installedAsks.current++;
    const [library, installs] = await Promise.allSettled([loadLibrary(localeNow.current), listInstalled()]);
    if (generation.current === mine) {
      update(() => ({
        user,
        ...(library.status === "fulfilled" && { library: library.value }),
        ...(installs.status === "fulfilled" && { installs: takeInstalledList(installs.value, asked, endedInstalls.current) }),
      }));
    }
    if (library.status === "rejected") throw library.reason;
    if (installs.status === "rejected") throw installs.reason;
  }, [update]);

  const sync = useCallback(async () => {
    syncsInFlight.current += 1;
    try {
      await synchronise();
    } finally {
      syncsInFlight.current -= 1;
      const waiting = afterSyncs.current;
      if (syncsInFlight.current === 0 && waiting) {
        afterSyncs.current = null;
        waiting();
      }
    }
  }, [synchronise]);

  const navigate = useCallback(
    (view: View, withSound = true) => {
      const { view: shown, id } = current.current;
      if (withSound && (view !== shown || id !== "")) {
        playSound("tap");
      }
      update(() => ({ view, id: "", query: "", error: "", notice: "" }));
    },
    [playSound, update],
  );

  const openGame = useCallback(
    (id: string) => {
      if (current.current.id === id) return;
      playSound("open");
      update(() => ({ query: "", detail: undefined, id, error: "", notice: "" }));
    },
    [playSound, update],
  );

  const search = useCallback(
    (text: string) => update(() => ({ query: text, view: "discover", id: "", error: "" })),
    [update],
  );

  const perform = useCallback(
    async (step: () => Promise<unknown>) => {
      update(() => ({ error: "", notice: "", pending: true }));
      try {
        await step();
      } catch (failure) {
        showFailure(failure);
        playSound("error");
        await sync().catch(() => {});
      } finally {
        update(() => ({ pending: false }));
      }
    },
    [playSound, showFailure, sync, update],
  );

  const claim = useCallback(
    (game: GameCard) =>
      perform(async () => {
        await claimGame(game.id);
        await sync();
        update((state) => ({ version: state.version + 1, notice: "added" }));
        playSound("done");
      }),
    [perform, playSound, sync, update],
  );

  const launch = useCallback(
    (game: GameCard) =>
      perform(async () => {
        await launchGame(game.id);
        update(() => ({ notice: "started" }));
        playSound("done");
      }),
    [perform, playSound, update],
  );

  const install = useCallback(
    async (game: GameCard) => {
      const inFlight = installsInFlight.current;
      if (inFlight.has(game.id)) return;
      inFlight.add(game.id);
      playSound("tap");
      const signOutsAtStart = signOuts.current;

      const job: InstallJob = { id: game.id, title: game.title, cover: game.cover, phase: "Queued", received: 0, total: 0 };
      update((state) => ({ jobs: [job, ...state.jobs.filter((other) => other.id !== game.id)] }));
      // A job that is gone (the player signed out) takes no more updates.
      const mergedJobs = (jobs: InstallJob[], patch: Partial<InstallJob>) =>
        jobs.map((other) => (other.id === game.id ? { ...other, ...patch } : other));
      const merge = (patch: Partial<InstallJob>) => update((state) => ({ jobs: mergedJobs(state.jobs, patch) }));
      const updates = createChannel<unknown>((message) => {
        if (message !== null && typeof message === "object") merge(message as Partial<InstallJob>);
      });

      const finished = () => {
        // The game counts as installed at once, together with its job: the
        // installed list is asked for behind the platform's sign-in check,
        // and the end of an install must not wait on the platform.
        // Its own earlier failure is over, unless another error replaced it.
        const earlierFailure = installFailure.current?.id === game.id ? installFailure.current : null;
        if (earlierFailure) installFailure.current = null;
        // Signed out in the meantime, the store holds no installed games.
        const signedIn = current.current.user !== null;
        if (signedIn) endedInstalls.current.set(game.id, installedAsks.current);
        update((state) => ({
          ...(signedIn && { installs: withEndedInstalls(state.installs, [game.id]) }),
          jobs: mergedJobs(state.jobs, { phase: "Installed" }),
          ...(earlierFailure && state.error === earlierFailure.text && { error: "" }),
        }));
        playSound("done");
        return true;
      };
      const failed = (failure: unknown) => {
        const text = errorText(failure);
        merge({ phase: "Failed", error: text });
        playSound("error");
        setError(text);
        installFailure.current = { id: game.id, text };
        return false;
      };
      let outcome: PromiseSettledResult<void>;
      try {
        [outcome] = await Promise.allSettled([installGame(game.id, updates)]);
      } finally {
        // The game is settled: it may be installed again while the platform
        // is still slow to answer the synchronisation below.
        inFlight.delete(game.id);
      }
      // The sign-out waited for the install; whatever it ended with belongs
      // to the player who left.
      if (signOuts.current !== signOutsAtStart) return;
      const succeeded = outcome.status === "fulfilled" ? finished() : failed(outcome.reason);
      // After a failed install its own error stays in the banner.
      sync().catch(succeeded ? showFailure : () => {});
    },
    [playSound, setError, showFailure, sync, update],
  );

  const logout = useCallback(
    () =>
      perform(async () => {
        signOuts.current += 1;
        const outcome = await signOut().then(
          () => ({ failed: false as const }),
          (failure: unknown) => ({ failed: true as const, failure }),
        );
        // Whatever the native side answered, the interface is signed out now,
        // and no synchronisation still in flight may bring the player back.
        generation.current += 1;
        endedInstalls.current.clear();
        update((state) => ({ user: null, library: [], jobs: [], version: state.version + 1 }));
        navigate("home", false);
        if (outcome.failed) throw outcome.failure;
      }),
    [navigate, perform, update],
  );

  const reload = useCallback(() => {
    update((state) => ({ error: "", version: state.version + 1 }));
    sync().catch(showFailure);
  }, [showFailure, sync, update]);

  // The first synchronisation decides between the sign-in screen and the
  // workspace; a change of language reloads the library in the new language.
  useEffect(() => {
    sync()
      .catch(showFailure)
      .finally(() => update(() => ({ sessionReady: true })));
  }, [locale, showFailure, sync, update]);

  useEffect(() => {
    getPlatform().then((platform) => update(() => ({ platform })), showFailure);
  }, [showFailure, update]);

  const userId = state.user?.id;
  const signedIn = state.user !== null;
  useEffect(() => {
    if (!signedIn) return;
    const resync = () => {
      if (syncsInFlight.current === 0) sync().catch(showFailure);
      else afterSyncs.current = resync;
    };
    window.addEventListener("focus", resync);
    const timer = window.setInterval(resync, syncIntervalMs);
    return () => {
      window.removeEventListener("focus", resync);
      window.clearInterval(timer);
      if (afterSyncs.current === resync) afterSyncs.current = null;
    };
  }, [signedIn, userId, locale, showFailure, sync]);

  const { id, version } = state;
  useEffect(() => {
    update(() => ({ detail: undefined }));
    if (!id) return;
    let stale = false;
    loadGame(id, locale).then(
      (detail) => {
        if (!stale) update(() => ({ detail }));
      },
      (failure: unknown) => {
        if (!stale) showFailure(failure);
      },
    );
    return () => {
      stale = true;
    };
  }, [id, version, userId, locale, showFailure, update]);

  const value = useMemo<LauncherValue>(
    () => ({
      ...state,
      soundsOn,
      navigate,
      openGame,
      search,
      setError,
      sync,
      perform,
      claim,
      launch,
      install,
      logout,
      reload,
      toggleSounds,
      playSound,
    }),
    [state, soundsOn, navigate, openGame, search, setError, sync, perform, claim, launch, install, logout, reload, toggleSounds, playSound],
  );
  return <LauncherContext.Provider value={value}>{children}</LauncherContext.Provider>;
}

export function useLauncher(): LauncherValue {
  const value = useContext(LauncherContext);
  if (!value) {
    throw new Error("Missing LauncherProvider");
  }
  return value;
}

/**
 * Passes on the store as it was when `held` was last false. A screen that is
 * leaving goes on showing, and acting on, the state it was made for, and starts
 * no loads of its own for the state that replaced it.
 */
export function HeldLauncher({ held, children }: { held: boolean; children?: ReactNode }) {
  const live = useLauncher();
  const [kept, keep] = useState(live);
  if (!held && kept !== live) keep(live);
  return <LauncherContext.Provider value={held ? kept : live}>{children}</LauncherContext.Provider>;
}
