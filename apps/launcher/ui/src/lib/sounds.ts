// Interface sounds are synthesised: each is a few sine partials, scheduled on
// the Web Audio clock the moment it plays. No audio files exist.

export type SoundName = "startup" | "tap" | "open" | "done" | "error";

export interface SoundPartial {
  /** Start frequency, Hz. */
  from: number;
  /** End frequency, Hz. */
  to: number;
  /** Seconds from the partial's start to its end. */
  length: number;
  /** Peak gain. */
  volume: number;
  /** Seconds after the sound's start; 0 when absent. */
  delay?: number;
  /** Seconds from silence to the peak; 0.005 when absent. */
  attack?: number;
}

// The start-up chord is D4, A4, E5 and F♯5 entering one after another, with
// short A5 and F♯6 overtones; the others are short chirps and tones.
export const soundTable: Record<SoundName, readonly SoundPartial[]> = {
  startup: [
    { from: 293.66, to: 293.66, length: 0.95, volume: 0.1, delay: 0, attack: 0.054 },
    { from: 440, to: 440, length: 0.86, volume: 0.073, delay: 0.092, attack: 0.03 },
    { from: 659.25, to: 659.25, length: 0.74, volume: 0.056, delay: 0.182, attack: 0.021 },
    { from: 739.99, to: 739.99, length: 0.84, volume: 0.065, delay: 0.274, attack: 0.032 },
    { from: 880, to: 880, length: 0.22, volume: 0.022, delay: 0.092, attack: 0.009 },
    { from: 1480, to: 1480, length: 0.24, volume: 0.016, delay: 0.274, attack: 0.008 },
  ],
  tap: [{ from: 610, to: 420, length: 0.044, volume: 0.075 }],
  open: [
    { from: 380, to: 320, length: 0.053, volume: 0.059 },
    { from: 700, to: 615, length: 0.056, volume: 0.024, delay: 0.016 },
  ],
  done: [
    { from: 524, to: 520, length: 0.1, volume: 0.055 },
    { from: 784, to: 778, length: 0.15, volume: 0.04, delay: 0.056 },
  ],
  error: [{ from: 290, to: 245, length: 0.13, volume: 0.046 }],
};

// Exponential ramps cannot reach zero, so silence is this small gain.
const silentGain = 0.0001;
const defaultAttack = 0.005;

/** One oscillator through its own gain into `destination`; both are let go when it ends. */
export function schedulePartial(context: BaseAudioContext, destination: AudioNode, partial: SoundPartial, t0: number) {
  const start = t0 + (partial.delay ?? 0);
  const end = start + partial.length;

  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = "sine";
  oscillator.connect(gain);
  gain.connect(destination);

  oscillator.frequency.setValueAtTime(partial.from, start);
  oscillator.frequency.exponentialRampToValueAtTime(partial.to, end);

  gain.gain.setValueAtTime(silentGain, start);
  gain.gain.exponentialRampToValueAtTime(partial.volume, start + (partial.attack ?? defaultAttack));
  gain.gain.exponentialRampToValueAtTime(silentGain, end);

  oscillator.onended = () => {
    oscillator.disconnect();
    gain.disconnect();
  };
  oscillator.start(start);
  oscillator.stop(end);
}

type AudioContextClass = new () => AudioContext;

/** The browser's audio context class, if it has Web Audio at all. */
export function audioContextClass(): AudioContextClass | undefined {
  const scope = window as typeof window & { webkitAudioContext?: AudioContextClass };
  return scope.AudioContext ?? scope.webkitAudioContext;
}
