import { useCallback, useEffect, useRef, useState } from "react";
import { inShell } from "../lib/native";
import { savePreferences } from "../lib/preferences";
import { type SoundName, audioContextClass, schedulePartial, soundTable } from "../lib/sounds";

// At most one sound starts per window of this many milliseconds.
const spacingMs = 55;
// A start-up sound whose context took longer than this to run is dropped rather than played late.
const startupLatenessMs = 400;
// Sounds start this far ahead of the context clock, so the first ramp is never in the past.
const leadSeconds = 0.004;
// Turning sounds off fades a sound in flight out within a few milliseconds.
const muteTimeConstant = 0.008;

interface AudioEngine {
  context: AudioContext;
  master: GainNode;
}

export interface InterfaceSounds {
  soundsOn: boolean;
  toggleSounds: () => void;
  playSound: (name: SoundName) => void;
}

export function useInterfaceSounds(initialSoundsOn: boolean): InterfaceSounds {
  const [soundsOn, setSoundsOn] = useState(initialSoundsOn);
  // The play path reads this mirror, so a sound requested right after a
  // toggle sees the new setting before React has rendered it.
  const soundsOnNow = useRef(initialSoundsOn);
  const engine = useRef<AudioEngine | null>(null);
  const lastAccepted = useRef(Number.NEGATIVE_INFINITY);

  const playSound = useCallback((name: SoundName) => {
    const AudioContextClass = audioContextClass();
    if (!soundsOnNow.current || document.visibilityState === "hidden" || !AudioContextClass) {
      return;
    }
    const now = performance.now();
    if (now - lastAccepted.current < spacingMs) {
      return;
    }
    lastAccepted.current = now;
    try {
      if (!engine.current) {
        const context = new AudioContextClass();
        const master = context.createGain();
        master.gain.value = 1;
        master.connect(context.destination);
        engine.current = { context, master };
      }
      const { context, master } = engine.current;
      const play = () => {
        if (!soundsOnNow.current || context.state !== "running") return;
        if (name === "startup" && performance.now() - now > startupLatenessMs) return;
        const t0 = context.currentTime + leadSeconds;
        for (const partial of soundTable[name]) {
          schedulePartial(context, master, partial, t0);
        }
      };
      if (context.state === "running") {
        play();
      } else {
        context.resume().then(
          () => {
            try {
              play();
            } catch {
              // Sound is best effort.
            }
          },
          () => {},
        );
      }
    } catch {
      // Sound is best effort: a context that cannot be made or a scheduling
      // error never reaches the player.
    }
  }, []);

  const toggleSounds = useCallback(() => {
    const next = !soundsOnNow.current;
    soundsOnNow.current = next;
    setSoundsOn(next);
    savePreferences({ soundsOn: next });
    if (engine.current) {
      const { context, master } = engine.current;
      try {
        master.gain.setTargetAtTime(next ? 1 : 0, context.currentTime, muteTimeConstant);
      } catch {
        // Best effort, like every sound.
      }
    }
    if (next) {
      playSound("tap");
    }
  }, [playSound]);

  // The start-up sound plays once, when the launcher's window is first seen;
  // never in a plain browser and never when sounds started off.
  const initiallyOn = useRef(initialSoundsOn);
  useEffect(() => {
    if (!initiallyOn.current || !inShell()) {
      return;
    }
    let frame: number | undefined;
    const playWhenVisible = () => {
      if (document.visibilityState !== "visible") return;
      document.removeEventListener("visibilitychange", playWhenVisible);
      frame = requestAnimationFrame(() => playSound("startup"));
    };
    if (document.visibilityState === "visible") {
      playWhenVisible();
    } else {
      document.addEventListener("visibilitychange", playWhenVisible);
    }
    return () => {
      document.removeEventListener("visibilitychange", playWhenVisible);
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [playSound]);

  useEffect(
    () => () => {
      const current = engine.current;
      engine.current = null;
      try {
        current?.context.close().catch(() => {});
      } catch {
        // A context that cannot be closed is simply forgotten.
      }
    },
    [],
  );

  return { soundsOn, toggleSounds, playSound };
}
