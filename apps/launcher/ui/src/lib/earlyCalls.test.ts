import { afterEach, describe, expect, it, vi } from "vitest";
import { catalogItem, user } from "../test-support/fixtures";
import { type MockShell, installMockShell } from "../test-support/mockShell";
import {
  earlyCatalogFreshMs,
  prefetchHomeCatalog,
  startEarlyCalls,
  takeEarlyCatalog,
  takeEarlySession,
  takeEarlyUpdateCheck,
} from "./earlyCalls";

const page = (title: string) => ({ items: [catalogItem({ title })], page: 1, hasMore: false });

// Each catalogue call answers the next page of the list; a text is a failure.
function catalogAnswers(shell: MockShell, answers: (ReturnType<typeof page> | string)[]) {
  let index = 0;
  shell.answer("catalog", () => {
    const answer = answers[Math.min(index++, answers.length - 1)];
    if (typeof answer === "string") throw answer;
    return answer;
  });
}

afterEach(() => {
  // Whatever a test left unclaimed must not reach the next one.
  takeEarlySession();
  takeEarlyUpdateCheck();
  takeEarlyCatalog("", 1, "new", "en");
  vi.useRealTimers();
});

describe("early calls", () => {
  it("asks for the session and the update check at once and hands each answer out once", async () => {
    const shell = installMockShell({ answers: { session: user(), check_launcher_update: { status: "current" } } });
    startEarlyCalls();
    expect(shell.calls.map((call) => call.command).sort()).toEqual(["check_launcher_update", "session"]);

    await expect(takeEarlySession()).resolves.toEqual(user());
    await expect(takeEarlyUpdateCheck()).resolves.toEqual({ status: "current" });
    expect(takeEarlySession()).toBeUndefined();
    expect(takeEarlyUpdateCheck()).toBeUndefined();
  });

  it("keeps a failed early call for whoever takes it over", async () => {
    const shell = installMockShell();
    shell.fail("session", "Cannot reach Corvane: timed out");
    startEarlyCalls();
    await expect(takeEarlySession()).rejects.toBe("Cannot reach Corvane: timed out");
  });

  it("prefetches nothing without early calls", () => {
    const shell = installMockShell({ answers: { session: user() } });
    prefetchHomeCatalog("en");
    expect(takeEarlyCatalog("", 1, "new", "en")).toBeUndefined();
    expect(shell.callsOf("catalog")).toHaveLength(0);
  });

  const cases: {
    name: string;
    signedIn: boolean;
    answers: (ReturnType<typeof page> | string)[];
    request?: [string, number, "new" | "popular" | "top", "en" | "ru"];
    agedMs?: number;
    title: string | undefined;
    calls: number;
  }[] = [
    { name: "the first page of Home in the same language", signedIn: true, answers: [page("Early")], title: "Early", calls: 1 },
    { name: "a search", signedIn: true, answers: [page("Early")], request: ["moss", 1, "new", "en"], title: undefined, calls: 1 },
    { name: "another page", signedIn: true, answers: [page("Early")], request: ["", 2, "new", "en"], title: undefined, calls: 1 },
    { name: "another sort", signedIn: true, answers: [page("Early")], request: ["", 1, "top", "en"], title: undefined, calls: 1 },
    { name: "another language", signedIn: true, answers: [page("Early")], request: ["", 1, "new", "ru"], title: undefined, calls: 1 },
    { name: "a stale prefetch", signedIn: true, answers: [page("Early")], agedMs: earlyCatalogFreshMs + 1, title: undefined, calls: 1 },
    { name: "a prefetch that found nobody signed in", signedIn: false, answers: [page("Later")], title: "Later", calls: 1 },
  ];

  it.each(cases)("takes over the prefetched catalogue only for $name", async (example) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const shell = installMockShell({ answers: { session: example.signedIn ? user() : null } });
    catalogAnswers(shell, example.answers);
    startEarlyCalls();
    prefetchHomeCatalog("en");
    await takeEarlySession();
    vi.setSystemTime(Date.now() + (example.agedMs ?? 0));

    const [query, number, sort, locale] = example.request ?? ["", 1, "new", "en"];
    const taken = takeEarlyCatalog(query, number, sort, locale);
    const answer = await taken;
    expect(answer?.items[0]?.title).toBe(example.title);
    await vi.waitFor(() => expect(shell.callsOf("catalog")).toHaveLength(example.calls));
    // Handed out once: the next request asks again.
    expect(takeEarlyCatalog("", 1, "new", "en")).toBeUndefined();
  });
});

describe("a failed start-up", () => {
  it("hands a failed prefetch over as the page's failure, without asking again", async () => {
    const shell = installMockShell({ answers: { session: user() } });
    catalogAnswers(shell, ["Cannot reach Corvane: timed out", page("Again")]);
    startEarlyCalls();
    prefetchHomeCatalog("en");
    await expect(takeEarlyCatalog("", 1, "new", "en")).rejects.toBe("Cannot reach Corvane: timed out");
    expect(shell.callsOf("catalog")).toHaveLength(1);
  });

  it("leaves the first page to Home when the early session call failed", async () => {
    const shell = installMockShell();
    shell.fail("session", "Cannot reach Corvane: timed out");
    catalogAnswers(shell, [page("Later")]);
    startEarlyCalls();
    prefetchHomeCatalog("en");
    await expect(takeEarlyCatalog("", 1, "new", "en")).resolves.toMatchObject({ items: [{ title: "Later" }] });
    expect(shell.callsOf("catalog")).toHaveLength(1);
  });
});

describe("Home's first pictures", () => {
  it("start loading with the prefetched page: the featured artwork and the picks beside it", async () => {
    const requested: { src: string }[] = [];
    vi.stubGlobal(
      "Image",
      class {
        src = "";
        constructor() {
          requested.push(this);
        }
      },
    );
    const items = ["a", "b", "c", "d", "e"].map((slug) =>
      catalogItem({ slug, coverUrl: `/covers/${slug}.webp`, coverLargeUrl: `/heroes/${slug}.webp` }),
    );
    const shell = installMockShell({ answers: { session: user(), catalog: { items, page: 1, hasMore: false } } });
    startEarlyCalls();
    prefetchHomeCatalog("en");
    await takeEarlyCatalog("", 1, "new", "en");
    vi.unstubAllGlobals();

    expect(requested.map((image) => image.src)).toEqual(["/heroes/a.webp", "/covers/b.webp", "/covers/c.webp", "/covers/d.webp"]);
    expect(shell.callsOf("catalog")).toHaveLength(1);
  });
});
