import { motion, useReducedMotion } from "motion/react";
import { useLanguage } from "../../stores/language";
import { startupJoke } from "./jokes";

// One pass of the indicator: it enters from the left of the track, crosses
// it and leaves to the right, fading in and out at both ends.
const indicatorTravel = 88;
const passSeconds = 1.45;

const indicatorPass = {
  x: [-indicatorTravel, indicatorTravel],
  opacity: [0, 1, 1, 0],
};

const indicatorTiming = {
  duration: passSeconds,
  ease: "linear",
  repeat: Infinity,
} as const;

function StartupIndicator() {
  // With reduced motion the indicator keeps its resting place, the centre of
  // the track, which the style sheet gives it.
  if (useReducedMotion()) {
    return <div className="startup-indicator" />;
  }
  return (
    <motion.div
      className="startup-indicator"
      initial={{ x: -indicatorTravel, opacity: 0 }}
      animate={indicatorPass}
      transition={{
        x: indicatorTiming,
        opacity: { ...indicatorTiming, times: [0, 0.2, 0.8, 1] },
      }}
    />
  );
}

// The joke is for the eyes; the status it stands in for stays with screen readers.
function JokeWithStatus({ status }: { status: string }) {
  const { locale } = useLanguage();
  return (
    <>
      <span aria-hidden="true">{startupJoke(locale)}</span>
      <span className="sr-only">{status}</span>
    </>
  );
}

export interface StartupScreenProps {
  status: string;
  showJoke?: boolean;
}

export function StartupScreen({ status, showJoke = false }: StartupScreenProps) {
  return (
    <main className="startup-view">
      <div className="startup-logo" aria-hidden="true">
        <img src="/corvane.svg" width={72} height={72} alt="" draggable={false} />
      </div>
      <h1 className="startup-title">Corvane</h1>
      <p className="startup-status" role="status">
        {showJoke ? <JokeWithStatus status={status} /> : status}
      </p>
      <div className="startup-track" aria-hidden="true">
        <StartupIndicator />
      </div>
    </main>
  );
}
