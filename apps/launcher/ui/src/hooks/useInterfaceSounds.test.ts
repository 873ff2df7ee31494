import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { preferencesSaved } from "../lib/preferences";
import { installMockShell } from "../test-support/mockShell";
import { useInterfaceSounds } from "./useInterfaceSounds";

// A Web Audio stand-in that records what was scheduled.
class FakeParam {
  value = 0;
  readonly events: (string | number)[][] = [];
  setValueAtTime(value: number, time: number) {
    this.events.push(["set", value, time]);
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    this.events.push(["ramp", value, time]);
  }
  setTargetAtTime(value: number, time: number, constant: number) {
    this.events.push(["target", value, time, constant]);
  }
}

class FakeNode {
  disconnected = false;
  connect(node: unknown) {
    return node;
  }
  disconnect() {
    this.disconnected = true;
  }
}

class FakeOscillator extends FakeNode {
  type = "";
  readonly frequency = new FakeParam();
  onended: (() => void) | null = null;
  startAt = -1;
  stopAt = -1;
  start(time: number) {
    this.startAt = time;
  }
  stop(time: number) {
    this.stopAt = time;
  }
}

class FakeGain extends FakeNode {
  readonly gain = new FakeParam();
}

class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  static startState: AudioContextState = "running";
  static resumes: { resolve: () => void; reject: () => void }[] = [];

  state: AudioContextState = FakeAudioContext.startState;
  currentTime = 10;
  closed = false;
  readonly destination = {};
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];

  constructor() {
    FakeAudioContext.made.push(this);
  }
  createOscillator() {
    const node = new FakeOscillator();
    this.oscillators.push(node);
    return node;
  }
  createGain() {
    const node = new FakeGain();
    this.gains.push(node);
    return node;
  }
  resume() {
    return new Promise<void>((resolve, reject) => {
      FakeAudioContext.resumes.push({
        resolve: () => {
          this.state = "running";
          resolve();
        },
        reject,
      });
    });
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

let clock = 0;
let visibility: DocumentVisibilityState = "visible";
let frames: FrameRequestCallback[] = [];

function context() {
  return FakeAudioContext.made[0];
}

/** How many partials were started; each played sound starts one or more. */
function partials() {
  return context()?.oscillators.length ?? 0;
}

function at(time: number, step: () => void) {
  clock = time;
  act(step);
}

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

function runFrames() {
  const pending = frames;
  frames = [];
  act(() => pending.forEach((frame) => frame(0)));
}

beforeEach(() => {
  clock = 1000;
  visibility = "visible";
  frames = [];
  FakeAudioContext.made = [];
  FakeAudioContext.startState = "running";
  FakeAudioContext.resumes = [];
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("requestAnimationFrame", (frame: FrameRequestCallback) => frames.push(frame));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("playing", () => {
  it.each([
    [30, 1],
    [54, 1],
    [55, 2],
    [60, 2],
  ])("plays two taps %i ms apart as %i sound(s)", (gap, heard) => {
    const { result } = renderHook(() => useInterfaceSounds(true));
    at(1000, () => result.current.playSound("tap"));
    at(1000 + gap, () => result.current.playSound("tap"));
    expect(partials()).toBe(heard);
  });

  it("drops a sound while the window is hidden without holding up the next one", () => {
    const { result } = renderHook(() => useInterfaceSounds(true));
    at(1000, () => result.current.playSound("tap"));
    visibility = "hidden";
    at(1060, () => result.current.playSound("tap"));
    visibility = "visible";
    at(1070, () => result.current.playSound("tap"));
    expect(partials()).toBe(2);
  });

  it("schedules each partial with its delay, glide and envelope", () => {
    const { result } = renderHook(() => useInterfaceSounds(true));
    act(() => result.current.playSound("open"));
    const audio = context()!;
    const [, second] = audio.oscillators;
    const t0 = 10.004;
    const start = t0 + 0.016;
    const end = start + 0.056;

    expect(second).toMatchObject({ type: "sine", startAt: start, stopAt: end });
    expect(second!.frequency.events).toEqual([
      ["set", 700, start],
      ["ramp", 615, end],
    ]);
    // Gains: the master first, then one per partial.
    expect(audio.gains[2]!.gain.events).toEqual([
      ["set", 0.0001, start],
      ["ramp", 0.024, start + 0.005],
      ["ramp", 0.0001, end],
    ]);
    act(() => second!.onended?.());
    expect(second!.disconnected && audio.gains[2]!.disconnected).toBe(true);
  });

  it("makes no audio context while sounds are off, and closes it when the hook goes", () => {
    const off = renderHook(() => useInterfaceSounds(false));
    act(() => off.result.current.playSound("done"));
    expect(FakeAudioContext.made).toHaveLength(0);

    const on = renderHook(() => useInterfaceSounds(true));
    act(() => on.result.current.playSound("done"));
    on.unmount();
    expect(context()!.closed).toBe(true);
  });

  it("stays silent without Web Audio", () => {
    vi.stubGlobal("AudioContext", undefined);
    const { result } = renderHook(() => useInterfaceSounds(true));
    expect(() => act(() => result.current.playSound("error"))).not.toThrow();
  });
});

describe("a context that starts suspended", () => {
  it.each([
    { sound: "tap", resumedAfter: 800, partials: 1 },
    { sound: "startup", resumedAfter: 400, partials: 6 },
    { sound: "startup", resumedAfter: 401, partials: 0 },
  ] as const)("plays $sound resumed after $resumedAfter ms as $partials partials", async ({ sound, resumedAfter, partials: count }) => {
    FakeAudioContext.startState = "suspended";
    const { result } = renderHook(() => useInterfaceSounds(true));
    act(() => result.current.playSound(sound));
    expect(partials()).toBe(0);
    clock += resumedAfter;
    await act(async () => FakeAudioContext.resumes[0]!.resolve());
    expect(partials()).toBe(count);
  });
});

describe("switching sounds", () => {
  it("confirms turning on with a tap and saves each change", async () => {
    const shell = installMockShell();
    const { result } = renderHook(() => useInterfaceSounds(true));
    at(1000, () => result.current.playSound("done"));
    const master = context()!.gains[0]!;

    at(2000, () => result.current.toggleSounds());
    expect(result.current.soundsOn).toBe(false);
    expect(master.gain.events).toEqual([["target", 0, 10, 0.008]]);
    at(3000, () => result.current.playSound("tap"));
    expect(partials()).toBe(2);

    at(4000, () => result.current.toggleSounds());
    expect(result.current.soundsOn).toBe(true);
    expect(master.gain.events.at(-1)).toEqual(["target", 1, 10, 0.008]);
    expect(partials()).toBe(3);

    await preferencesSaved();
    expect(shell.callsOf("save_preferences")).toEqual([{ patch: { soundsOn: false } }, { patch: { soundsOn: true } }]);
    expect(localStorage.getItem("corvane.interfaceSounds")).toBe("on");
  });
});

describe("start-up sound", () => {
  it("plays once on the next frame inside the shell", () => {
    installMockShell();
    renderHook(() => useInterfaceSounds(true));
    expect(partials()).toBe(0);
    runFrames();
    expect(partials()).toBe(6);
    runFrames();
    expect(partials()).toBe(6);
  });

  it("waits until the window is first visible", () => {
    installMockShell();
    visibility = "hidden";
    renderHook(() => useInterfaceSounds(true));
    runFrames();
    expect(partials()).toBe(0);
    act(() => setVisibility("visible"));
    runFrames();
    expect(partials()).toBe(6);
    act(() => setVisibility("hidden"));
    act(() => setVisibility("visible"));
    expect(frames).toHaveLength(0);
  });

  it("never plays when sounds start off, even once they are turned on", () => {
    installMockShell();
    const { result } = renderHook(() => useInterfaceSounds(false));
    runFrames();
    at(2000, () => result.current.toggleSounds());
    runFrames();
    // Only the tap that confirms turning sounds on.
    expect(partials()).toBe(1);
  });

  it("never plays in a plain browser", () => {
    renderHook(() => useInterfaceSounds(true));
    runFrames();
    expect(partials()).toBe(0);
  });
});
