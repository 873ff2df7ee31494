import { motion, useReducedMotion } from "motion/react";
import { useEffect, useState } from "react";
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

function Joke() {
  const { locale } = useLanguage();
  return startupJoke(locale);
}

/**
 * What the start-up screen says, for screen readers. The root keeps it mounted
 * while the screens change and gives it its first text only once it is in the
 * page, since a status region inserted together with its text is usually not
 * announced.
 */
export function StartupAnnouncement({ status }: { status: string }) {
  const [inPage, setInPage] = useState(false);
  useEffect(() => setInPage(true), []);
  return (
    <p role="status" className="startup-announcement sr-only">
      {inPage && status}
    </p>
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
      {/* Screen readers hear the status from the root's announcement, in place of the joke too. */}
      <p className="startup-status" aria-hidden="true">
        {showJoke ? <Joke /> : status}
      </p>
      <div className="startup-track" aria-hidden="true">
        <StartupIndicator />
      </div>
    </main>
  );
}
