import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type GameCard, cardFromCatalogItem } from "../lib/cards";
import { errorText } from "../lib/errorText";
import type { Locale } from "../lib/i18n/locale";
import { catalogItem, gamePage, libraryEntry, user } from "../test-support/fixtures";
import { type HeldCall, type MockShell, installMockShell } from "../test-support/mockShell";
import { LanguageProvider, useLanguage } from "./language";
import { LauncherProvider, type LauncherValue, useLauncher } from "./launcher";

// The store's sounds are recorded by name; the sound hook has tests of its own.
const { played } = vi.hoisted(() => ({ played: [] as string[] }));
vi.mock("../hooks/useInterfaceSounds", () => ({
  useInterfaceSounds: (initialSoundsOn: boolean) => ({
    soundsOn: initialSoundsOn,
    toggleSounds: () => {},
    playSound: (name: string) => played.push(name),
  }),
}));

const game: GameCard = cardFromCatalogItem(catalogItem());
const other: GameCard = cardFromCatalogItem(catalogItem({ slug: "moss-road", title: "Moss Road" }));

const signedIn = {
  session: user(),
  library: [libraryEntry()],
  installed: [{ slug: "ember-tide", playable: true }],
  game: (args: Record<string, unknown>) => gamePage({ slug: args.id as string, title: `${args.id} in ${args.locale}` }),
};

function renderStore(shell: MockShell, locale: Locale = "en") {
  // Every value the pages were rendered with, to check what was never shown.
  const renders: LauncherValue[] = [];
  const view = renderHook(() => {
    const store = useLauncher();
    renders.push(store);
    return { store, language: useLanguage() };
  }, {
    wrapper: ({ children }: { children: ReactNode }) => (
      <LanguageProvider initialLocale={locale}>
        <LauncherProvider>{children}</LauncherProvider>
      </LanguageProvider>
    ),
  });
  return { ...view, shell, renders, store: () => view.result.current.store };
}

// Waits on the real event loop, also while a test fakes the interval timers
// that Testing Library's own waiting relies on.
async function until(condition: () => boolean) {
  for (let turn = 0; turn < 100 && !condition(); turn++) {
    await act(() => new Promise((resume) => setTimeout(resume, 0)));
  }
  expect(condition()).toBe(true);
}

// Lets the calls in flight answer: the mock shell answers on the event loop.
const settle = () => act(() => new Promise((resume) => setTimeout(resume, 0)));

async function started(answers: Record<string, unknown> = signedIn, locale: Locale = "en") {
  const view = renderStore(installMockShell({ answers }), locale);
  await until(() => view.store().sessionReady && view.store().platform !== "");
  played.length = 0;
  return view;
}

function sessionCalls(shell: MockShell) {
  return shell.callsOf("session").length;
}

beforeEach(() => {
  played.length = 0;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start", () => {
  it("finds a signed-in player with library, installed games and platform", async () => {
    const { store } = await started();
    await waitFor(() => expect(store().library).toHaveLength(1));
    expect(store()).toMatchObject({
      user: user(),
      installs: [{ slug: "ember-tide", playable: true }],
      platform: "macos",
      error: "",
      view: "home",
    });
    expect(store().library[0]!.id).toBe("ember-tide");
  });

  it.each([
    ["the session", { ...signedIn, session: undefined }, "session", "Cannot reach Corvane: timed out"],
    ["the library", signedIn, "library", "Corvane 500 (REQUEST_FAILED)"],
    ["the platform", signedIn, "platform", "Command platform not found"],
  ])("shows a failure of %s and is ready all the same", async (_, answers, failing, text) => {
    const shell = installMockShell({ answers }).fail(failing, text);
    const { store } = renderStore(shell);
    await waitFor(() => expect(store().error).toBe(text));
    expect(store().sessionReady).toBe(true);
  });

  it("ends signed out with the missing bridge shown in a plain browser", async () => {
    const view = renderHook(() => useLauncher(), {
      wrapper: ({ children }: { children: ReactNode }) => (
        <LanguageProvider initialLocale="en">
          <LauncherProvider>{children}</LauncherProvider>
        </LanguageProvider>
      ),
    });
    await waitFor(() => expect(view.result.current.sessionReady).toBe(true));
    expect(view.result.current).toMatchObject({ user: null, error: "Error: Corvane bridge is not available" });
  });

  it("is required by useLauncher", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useLauncher())).toThrow("Missing LauncherProvider");
  });
});

describe("synchronisation", () => {
  it.each([{ order: [0, 1] }, { order: [1, 0] }])("lets only the newer of two calls set the data, answers in order $order", async ({ order }) => {
    const { store, shell } = await started();
    const held = shell.hold("session");
    act(() => {
      void store().sync();
      void store().sync();
    });
    await waitFor(() => expect(held.waiting).toHaveLength(2));
    const answers = [user({ id: "u-old", name: "Old" }), user({ id: "u-new", name: "New" })];
    shell.answer("library", (args: Record<string, unknown>) => [libraryEntry({ slug: `for-${args.locale}` })]);
    const calls = [...held.waiting];
    for (const index of order) {
      await act(async () => calls[index]!.resolve(answers[index]));
    }
    await waitFor(() => expect(store().user?.id).toBe("u-new"));
    await act(async () => {});
    expect(store().user?.id).toBe("u-new");
    // The older run stopped at its session answer and loaded nothing.
    expect(store().library.map((card) => card.id)).toEqual(["for-en"]);
  });

  it.each(["focus", "timer"] as const)(
    "starts no %s synchronisation while one is in flight, and runs one after it",
    async (trigger) => {
      if (trigger === "timer") vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
      const { store, shell } = await started();
      await until(() => store().library.length === 1);
      const before = sessionCalls(shell);
      const held = shell.hold("session");
      for (let run = 0; run < 3; run++) {
        act(() => {
          if (trigger === "focus") window.dispatchEvent(new Event("focus"));
          else vi.advanceTimersByTime(60_000);
        });
      }
      await until(() => held.waiting.length > 0);
      await act(async () => {});
      expect(held.waiting).toHaveLength(1);

      // The one in flight lands, then the one that waited behind it runs.
      await act(async () => held.next().resolve(user({ id: "u-first" })));
      await until(() => store().user?.id === "u-first" && held.waiting.length === 1);
      await act(async () => held.next().resolve(user({ id: "u-second" })));
      await until(() => store().user?.id === "u-second");
      await act(async () => {});
      expect(sessionCalls(shell)).toBe(before + 2);
    },
  );

  it("keeps the library empty when sign-out comes while it is loading", async () => {
    const { store, shell } = await started();
    const held = shell.hold("library");
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(held.waiting).toHaveLength(1));

    await act(() => store().logout());
    await act(async () => held.next().resolve([libraryEntry()]));
    expect(store()).toMatchObject({ user: null, library: [], jobs: [] });
  });

  it.each([
    ["the installed list", "installed", "Permission denied (os error 13)", "ember-tide"],
    ["the library", "library", "Corvane 500 (REQUEST_FAILED)", "moss-road"],
  ])("keeps what it had when %s fails, and takes the list that answered", async (_, failing, text, installedAfter) => {
    const { store, shell } = await started();
    await waitFor(() => expect(store().library).toHaveLength(1));
    shell.answer("installed", [{ slug: "moss-road", playable: true }]).fail(failing, text);
    const failure = await act(() => store().sync().then(() => "no failure", errorText));
    expect(failure).toBe(text);
    expect(store()).toMatchObject({ user: user(), installs: [{ slug: installedAfter, playable: true }] });
    expect(store().library.map((card) => card.id)).toEqual(["ember-tide"]);
  });

  it("listens for focus only while a player is signed in", async () => {
    const { shell } = await started({ ...signedIn, session: null });
    const before = sessionCalls(shell);
    act(() => window.dispatchEvent(new Event("focus")));
    await act(async () => {});
    expect(sessionCalls(shell)).toBe(before);
  });

  it("runs every 60 s while signed in, restarting the wait when the language changes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { result, shell } = await started();
    await until(() => result.current.store.library.length === 1);
    const runs = () => sessionCalls(shell);
    const start = runs();

    // Each run lands before the next is due: a run is not started while one is in flight.
    act(() => vi.advanceTimersByTime(60_000));
    expect(runs()).toBe(start + 1);
    await settle();

    act(() => vi.advanceTimersByTime(30_000));
    act(() => result.current.language.setLocale("uk"));
    expect(runs()).toBe(start + 2);
    await settle();
    act(() => vi.advanceTimersByTime(30_000));
    expect(runs()).toBe(start + 2);
    act(() => vi.advanceTimersByTime(30_000));
    expect(runs()).toBe(start + 3);

    await act(() => result.current.store.logout());
    const afterSignOut = runs();
    act(() => vi.advanceTimersByTime(120_000));
    expect(runs()).toBe(afterSignOut);
  });

  it("reloads the library, the installed list and the open game in a new language", async () => {
    const { result, store, shell } = await started();
    act(() => store().openGame("ember-tide"));
    await waitFor(() => expect(store().detail?.title).toBe("ember-tide in en"));
    const libraryBefore = shell.callsOf("library").length;
    const installedBefore = shell.callsOf("installed").length;

    act(() => result.current.language.setLocale("ru"));
    await waitFor(() => expect(store().detail?.title).toBe("ember-tide in ru"));
    await waitFor(() => expect(shell.callsOf("library")).toHaveLength(libraryBefore + 1));
    expect(shell.callsOf("library").at(-1)).toEqual({ locale: "ru" });
    expect(shell.callsOf("installed")).toHaveLength(installedBefore + 1);
  });
});

describe("open game", () => {
  it("drops a page that arrives after another game was opened", async () => {
    const { store, shell } = await started();
    const held = shell.hold("game");
    act(() => store().openGame("ember-tide"));
    act(() => store().openGame("moss-road"));
    await waitFor(() => expect(held.waiting).toHaveLength(2));
    const [first, second] = [...held.waiting];

    await act(async () => second!.resolve(gamePage({ slug: "moss-road" })));
    await act(async () => first!.resolve(gamePage({ slug: "ember-tide" })));
    expect(store()).toMatchObject({ id: "moss-road", detail: { slug: "moss-road" } });
    expect(played).toEqual(["open", "open"]);
  });

  it("shows a failed page as the error, and opening the open game again does nothing", async () => {
    const { store, shell } = await started();
    shell.fail("game", "Corvane 404 (NOT_FOUND)");
    act(() => store().openGame("ember-tide"));
    await waitFor(() => expect(store().error).toBe("Corvane 404 (NOT_FOUND)"));
    act(() => store().openGame("ember-tide"));
    expect(shell.callsOf("game")).toHaveLength(1);
    expect(played).toEqual(["open"]);
    expect(store().detail).toBeUndefined();
  });
});

describe("navigation", () => {
  it.each([
    { case: "another view", from: "home", game: "", to: "library", withSound: true, sounds: ["tap"] },
    { case: "the same view", from: "home", game: "", to: "home", withSound: true, sounds: [] },
    { case: "the same view, leaving a game", from: "home", game: "ember-tide", to: "home", withSound: true, sounds: ["tap"] },
    { case: "another view, silently", from: "home", game: "", to: "account", withSound: false, sounds: [] },
  ] as const)("navigates to $case", async ({ from, game: open, to, withSound, sounds }) => {
    const { store } = await started();
    act(() => {
      store().navigate(from, false);
      if (open) store().openGame(open);
      store().setError("Something");
    });
    played.length = 0;
    act(() => store().navigate(to, withSound));
    expect(store()).toMatchObject({ view: to, id: "", query: "", error: "", notice: "" });
    expect(played).toEqual(sounds);
  });

  it("keeps the notice while searching, and clears it when a page or game opens", async () => {
    const { store } = await started({ ...signedIn, claim: null });
    await act(() => store().claim(game));
    expect(store().notice).toBe("added");

    act(() => store().search("moss "));
    expect(store()).toMatchObject({ notice: "added", query: "moss ", view: "discover", id: "" });
    act(() => store().openGame("moss-road"));
    expect(store()).toMatchObject({ notice: "", query: "", id: "moss-road" });

    act(() => store().search("ember"));
    act(() => store().navigate("library"));
    expect(store()).toMatchObject({ query: "", view: "library" });
  });
});

describe("actions", () => {
  it("claims a game: adds it, reloads the pages and says so", async () => {
    const { store, shell } = await started({ ...signedIn, claim: null });
    const version = store().version;
    await act(() => store().claim(game));
    expect(shell.callsOf("claim")).toEqual([{ id: "ember-tide" }]);
    expect(store()).toMatchObject({ notice: "added", version: version + 1, pending: false, error: "" });
    expect(played).toEqual(["done"]);
  });

  it("shows a failed claim, plays the error sound and synchronises once", async () => {
    const { store, shell } = await started();
    shell.fail("claim", "Sign in to continue");
    const before = sessionCalls(shell);
    const version = store().version;
    await act(() => store().claim(game));
    expect(store()).toMatchObject({ error: "Sign in to continue", notice: "", pending: false, version });
    expect(played).toEqual(["error"]);
    expect(sessionCalls(shell)).toBe(before + 1);
  });

  it("holds the pending flag while an action runs", async () => {
    const { store, shell } = await started();
    const held = shell.hold("launch_game");
    let launched: Promise<void> = Promise.resolve();
    act(() => {
      launched = store().launch(game);
    });
    expect(store().pending).toBe(true);
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    held.next().resolve();
    await act(() => launched);
    expect(store()).toMatchObject({ pending: false, notice: "started" });
    expect(shell.callsOf("launch_game")).toEqual([{ id: "ember-tide" }]);
    expect(played).toEqual(["done"]);
  });

  it("signs out at once even when the sign-out fails, then lets the native side decide", async () => {
    const { store, shell } = await started();
    shell.fail("sign_out", "Cannot reach Corvane: connection refused");
    const held = shell.hold("session");
    act(() => store().openGame("ember-tide"));
    let signingOut: Promise<void> = Promise.resolve();
    act(() => {
      signingOut = store().logout();
    });
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(store()).toMatchObject({
      user: null,
      library: [],
      view: "home",
      id: "",
      error: "Cannot reach Corvane: connection refused",
    });
    expect(played).toEqual(["open", "error"]);

    held.release();
    held.next().resolve(user());
    await act(() => signingOut);
    expect(store().user).toEqual(user());
  });

  it("reloads: clears the error, bumps the version and shows a failed run", async () => {
    const { store, shell } = await started();
    act(() => store().setError("old"));
    shell.fail("session", "Cannot reach Corvane: timed out");
    const version = store().version;
    act(() => store().reload());
    expect(store()).toMatchObject({ error: "", version: version + 1 });
    await waitFor(() => expect(store().error).toBe("Cannot reach Corvane: timed out"));
  });
});

describe("installs", () => {
  function heldInstall(shell: MockShell) {
    return shell.hold("install_game");
  }

  it("puts a queued job in front, merges progress and finishes it", async () => {
    const { store, shell } = await started();
    const held = heldInstall(shell);
    act(() => void store().install(other));
    act(() => void store().install(game));
    expect(store().jobs.map((job) => [job.id, job.phase])).toEqual([
      ["ember-tide", "Queued"],
      ["moss-road", "Queued"],
    ]);
    expect(store().jobs[0]).toStrictEqual({
      id: "ember-tide",
      title: "Ember Tide",
      cover: game.cover,
      phase: "Queued",
      received: 0,
      total: 0,
    });
    await waitFor(() => expect(held.waiting).toHaveLength(2));
    const [moss, ember] = [...held.waiting];

    const updates = ember!.channel("updates");
    act(() => {
      updates.send({ phase: "Downloading", received: 0, total: 2048 });
      updates.send({ phase: "Downloading", received: 2048, total: 2048 });
      updates.send({ phase: "Installing", received: 2048, total: 2048 });
    });
    expect(store().jobs[0]).toMatchObject({ phase: "Installing", received: 2048, total: 2048 });

    const before = sessionCalls(shell);
    await act(async () => ember!.resolve());
    await waitFor(() => expect(store().jobs[0]!.phase).toBe("Installed"));
    expect(store().jobs[1]!.phase).toBe("Queued");
    expect(sessionCalls(shell)).toBe(before + 1);
    expect(played).toEqual(["tap", "tap", "done"]);
    await act(async () => moss!.resolve());
  });

  it("ignores a second install of a game in flight, with no sound", async () => {
    const { store, shell } = await started();
    const held = heldInstall(shell);
    act(() => void store().install(game));
    act(() => void store().install(game));
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(store().jobs).toHaveLength(1);
    expect(played).toEqual(["tap"]);
    await act(async () => held.next().resolve());
    expect(shell.callsOf("install_game")).toHaveLength(1);
  });

  it("marks a failed install, shows it, and replaces the failed job when installed again", async () => {
    const { store, shell } = await started();
    shell.fail("install_game", "Download size mismatch");
    await act(() => store().install(game));
    await act(() => store().install(other));
    expect(store().jobs.map((job) => job.id)).toEqual(["moss-road", "ember-tide"]);
    expect(store().jobs[1]).toMatchObject({ phase: "Failed", error: "Download size mismatch" });
    expect(store().error).toBe("Download size mismatch");
    expect(played).toEqual(["tap", "error", "tap", "error"]);

    shell.answer("install_game", null);
    await act(() => store().install(game));
    expect(store().jobs.map((job) => [job.id, job.phase])).toEqual([
      ["ember-tide", "Installed"],
      ["moss-road", "Failed"],
    ]);
    expect(store().jobs[0]!.error).toBeUndefined();
  });

  it("drops the jobs when the session ends during an install, and still synchronises after it", async () => {
    const { store, shell } = await started();
    const held = heldInstall(shell);
    act(() => void store().install(game));
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    const install = held.next();

    shell.answer("session", null);
    await act(() => store().sync());
    expect(store()).toMatchObject({ user: null, jobs: [] });

    act(() => install.channel("updates").send({ phase: "Downloading", received: 10, total: 20 }));
    const before = sessionCalls(shell);
    await act(async () => install.resolve());
    await waitFor(() => expect(sessionCalls(shell)).toBe(before + 1));
    expect(store().jobs).toEqual([]);
  });

  it("shows a failed synchronisation after a finished install", async () => {
    const { store, shell } = await started({ ...signedIn, install_game: null });
    shell.fail("session", "Cannot reach Corvane: timed out");
    await act(() => store().install(game));
    expect(store().jobs[0]!.phase).toBe("Installed");
    await waitFor(() => expect(store().error).toBe("Cannot reach Corvane: timed out"));
  });

  const withMoss = [...signedIn.installed, { slug: "moss-road", playable: true }];
  const mossEntry = (installs: { slug: string }[]) => installs.find((entry) => entry.slug === "moss-road");

  it.each([
    { answer: "the game", listed: withMoss, after: { slug: "moss-road", playable: true }, error: "" },
    { answer: "the game not playable", listed: [{ slug: "moss-road", playable: false }], after: { slug: "moss-road", playable: false }, error: "" },
    { answer: "no game, its folder removed by hand", listed: [], after: undefined, error: "" },
    { answer: "a failure", listed: "Corvane 500 (REQUEST_FAILED)", after: { slug: "moss-road", playable: true }, error: "Corvane 500 (REQUEST_FAILED)" },
  ])("counts a finished install as installed and playable until a list asked after it answers with $answer", async ({ listed, after, error }) => {
    const { store, shell, renders } = await started({ ...signedIn, install_game: null });
    // The installed list's sign-in check waits on the platform.
    const installed = shell.hold("installed");
    act(() => void store().install(other));
    await until(() => store().jobs[0]!.phase === "Installed");
    expect(mossEntry(store().installs)).toEqual({ slug: "moss-road", playable: true });
    expect(played).toEqual(["tap", "done"]);
    const installedJobWithoutGame = renders.find((shown) => shown.jobs[0]?.phase === "Installed" && !mossEntry(shown.installs));
    expect(installedJobWithoutGame).toBeUndefined();

    await until(() => installed.waiting.length === 1);
    const list = installed.next();
    await act(async () => (typeof listed === "string" ? list.reject(listed) : list.resolve(listed)));
    await until(() => store().error === error);
    expect(mossEntry(store().installs)).toEqual(after);
  });

  it("keeps a finished install when a list asked before it ended answers after it, without the game", async () => {
    const { store, shell } = await started();
    const installed = shell.hold("installed");
    const install = shell.hold("install_game");
    act(() => void store().sync());
    await until(() => installed.waiting.length === 1);
    act(() => void store().install(other));
    await until(() => install.waiting.length === 1);
    await act(async () => install.next().resolve());
    await until(() => installed.waiting.length === 2);

    const [askedBefore, askedAfter] = [...installed.waiting];
    await act(async () => askedBefore!.resolve(signedIn.installed));
    await act(async () => {});
    expect(mossEntry(store().installs)).toEqual({ slug: "moss-road", playable: true });
    await act(async () => askedAfter!.resolve(withMoss));
    await until(() => store().installs.length === withMoss.length);
    expect(store().installs).toEqual(withMoss);
  });

  it.each([
    { end: "installed", settle: (call: HeldCall) => call.resolve() },
    { end: "failed", settle: (call: HeldCall) => call.reject("Build SHA-256 mismatch") },
  ])("reports nothing of an install that ends $end after the player signed out", async ({ settle }) => {
    const { store, shell } = await started();
    const install = heldInstall(shell);
    act(() => void store().install(game));
    await until(() => install.waiting.length === 1);
    // The native sign-out waits for the install, and so does every later
    // read of the installed list, which then finds nobody signed in.
    const signOut = shell.hold("sign_out");
    const installed = shell.hold("installed");
    shell.answer("session", null);
    let signingOut: Promise<void> = Promise.resolve();
    act(() => {
      signingOut = store().logout();
    });
    await until(() => signOut.waiting.length === 1);

    await act(async () => settle(install.next()));
    await act(async () => signOut.next().resolve());
    await act(() => signingOut);
    for (const read of installed.waiting.splice(0)) await act(async () => read.reject("Sign in to continue"));
    await act(async () => {});
    expect(store()).toMatchObject({ user: null, jobs: [], error: "" });
    expect(played).toEqual(["tap"]);
  });

  it.each([
    { banner: "its own earlier failure", meanwhile: undefined, after: "" },
    { banner: "another game's failure with the same text", meanwhile: "another install", after: "Build SHA-256 mismatch" },
    { banner: "a later error", meanwhile: "Corvane 503 (DOWN)", after: "Corvane 503 (DOWN)" },
  ])("lets a successful install clear $banner only", async ({ meanwhile, after }) => {
    const { store, shell } = await started();
    shell.fail("install_game", "Build SHA-256 mismatch");
    await act(() => store().install(game));
    expect(store().error).toBe("Build SHA-256 mismatch");
    if (meanwhile === "another install") await act(() => store().install(other));
    else if (meanwhile) act(() => store().setError(meanwhile));

    shell.answer("install_game", null);
    await act(() => store().install(game));
    expect(store().jobs[0]!.phase).toBe("Installed");
    expect(store().error).toBe(after);
  });

  it("lets a failed install be tried again while the platform is slow to answer", async () => {
    const { store, shell } = await started();
    shell.fail("install_game", "Download size mismatch");
    const session = shell.hold("session");
    act(() => void store().install(game));
    await waitFor(() => expect(store().jobs[0]!.phase).toBe("Failed"));
    await waitFor(() => expect(session.waiting).toHaveLength(1));

    shell.hold("install_game");
    act(() => void store().install(game));
    expect(store().jobs[0]!.phase).toBe("Queued");
    expect(played).toEqual(["tap", "error", "tap"]);
    await waitFor(() => expect(shell.callsOf("install_game")).toHaveLength(2));
  });
});
