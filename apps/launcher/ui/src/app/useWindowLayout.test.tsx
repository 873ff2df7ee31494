import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installMockShell } from "../test-support/mockShell";
import { settle } from "./testing";
import { useWindowLayout } from "./useWindowLayout";

type Settle = [call: number, outcome: "ok" | string];

interface Case {
  name: string;
  /** The wanted layout, changed in this order before any call settles. */
  wanted: boolean[];
  /** Which held call settles how, in this order; anything but "ok" is the error text. */
  settles: Settle[];
  asked: boolean[];
  /** Undefined: not known while a call is unsettled. */
  applied: boolean | undefined;
  errors: string[];
}

const cases: Case[] = [
  { name: "grows", wanted: [true], settles: [[0, "ok"]], asked: [true], applied: true, errors: [] },
  {
    name: "takes a failed resize as applied and reports it",
    wanted: [true],
    settles: [[0, "No monitor"]],
    asked: [true],
    applied: true,
    errors: ["No monitor"],
  },
  {
    name: "ignores the error of a call that the wanted layout overtook",
    wanted: [true, false],
    settles: [[0, "No monitor"], [1, "ok"]],
    asked: [true, false],
    applied: false,
    errors: [],
  },
  {
    name: "ignores an overtaken call that settles last",
    wanted: [true, false],
    settles: [[1, "ok"], [0, "ok"]],
    asked: [true, false],
    applied: false,
    errors: [],
  },
  {
    name: "takes only the newest of three",
    wanted: [true, false, true],
    settles: [[0, "ok"], [2, "ok"], [1, "Too late"]],
    asked: [true, false, true],
    applied: true,
    errors: [],
  },
  {
    name: "knows no applied layout until the newest call settles",
    wanted: [true, false],
    settles: [[0, "ok"]],
    asked: [true, false],
    applied: undefined,
    errors: [],
  },
];

describe("window layout switching", () => {
  it.each(cases)("$name", async ({ wanted, settles, asked, applied, errors }) => {
    const shell = installMockShell();
    const calls = shell.hold("set_window_layout");
    const reported: string[] = [];
    const view = renderHook(({ expanded }) => useWindowLayout(expanded, (text) => reported.push(text)), {
      initialProps: { expanded: false },
    });
    for (const expanded of wanted) view.rerender({ expanded });
    await settle();

    const held = [...calls.waiting];
    expect(shell.callsOf("set_window_layout")).toEqual(asked.map((expanded) => ({ expanded })));
    for (const [call, outcome] of settles) {
      await act(async () => (outcome === "ok" ? held[call]!.resolve(null) : held[call]!.reject(outcome)));
      await settle();
    }
    expect(view.result.current).toBe(applied);
    expect(reported).toEqual(errors);
  });

  it("opens compact and asks nothing until the layout should change", async () => {
    const shell = installMockShell();
    const view = renderHook(() => useWindowLayout(false, () => {}));
    await settle();
    expect(view.result.current).toBe(false);
    expect(shell.callsOf("set_window_layout")).toEqual([]);
  });

  it("counts the layout as applied at once in a plain browser, asking nothing", async () => {
    const view = renderHook(({ expanded }) => useWindowLayout(expanded, () => {}), { initialProps: { expanded: false } });
    view.rerender({ expanded: true });
    await settle();
    expect(view.result.current).toBe(true);
  });
});
