import { AnimatePresence, motion, useIsPresent } from "motion/react";
import { type ReactNode, type RefObject, useLayoutEffect, useState } from "react";

const leaving = { duration: 0.075 };
const entering = { duration: 0.2, ease: [0.22, 1, 0.36, 1] as const };
const atOnce = { duration: 0 };

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function Screen({ scroll, children }: { scroll: RefObject<HTMLElement | null>; children: ReactNode }) {
  // Read once, when the screen mounts; it decides both how it enters and how it leaves.
  const [reduced] = useState(prefersReducedMotion);
  const present = useIsPresent();

  useLayoutEffect(() => {
    if (scroll.current) scroll.current.scrollTop = 0;
  }, [scroll]);

  return (
    <motion.div
      className="page-screen"
      initial={{ opacity: 0, y: 5 }}
      animate={{ opacity: 1, y: 0, transition: reduced ? atOnce : entering }}
      exit={{ opacity: 0, transition: reduced ? atOnce : leaving }}
      // A leaving screen takes no clicks and no focus.
      inert={!present}
    >
      {children}
    </motion.div>
  );
}

export interface PageSwitchProps {
  /** Identifies what is shown; a new value makes the old screen leave before the new one enters. */
  screen: string;
  /** The scrolling content area, brought back to the top for every screen that enters. */
  scroll: RefObject<HTMLElement | null>;
  children: ReactNode;
}

export function PageSwitch({ screen, scroll, children }: PageSwitchProps) {
  return (
    // The first screen after the workspace opens is simply there.
    <AnimatePresence mode="wait" initial={false}>
      <Screen key={screen} scroll={scroll}>
        {children}
      </Screen>
    </AnimatePresence>
  );
}
