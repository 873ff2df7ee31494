import { Minus, X } from "lucide-react";
import type { ComponentType } from "react";
import { minimizeWindow } from "../lib/commands";
import type { DictionaryKey } from "../lib/i18n/dictionary";
import { cn } from "../lib/cn";
import { closeWindowWhenSaved } from "../lib/preferences";
import { useLanguage } from "../stores/language";

type WindowButton = "close" | "minimize";

const windowButtons: Record<WindowButton, { icon: ComponentType<{ "aria-hidden"?: boolean }>; action: () => Promise<void> }> = {
  // A language or sound change made just before closing must reach the
  // preferences file first.
  close: { icon: X, action: closeWindowWhenSaved },
  minimize: { icon: Minus, action: minimizeWindow },
};

const labels: Record<WindowButton, DictionaryKey> = { close: "close", minimize: "minimize" };

export interface WindowButtonsProps {
  /** The macOS traffic lights, close first; elsewhere minimise first. */
  mac: boolean;
}

export function WindowButtons({ mac }: WindowButtonsProps) {
  const { t } = useLanguage();
  const order: WindowButton[] = mac ? ["close", "minimize"] : ["minimize", "close"];
  return (
    <div className={cn("window-controls", mac && "traffic-lights")} data-no-drag="">
      {order.map((name) => {
        const { icon: Icon, action } = windowButtons[name];
        return (
          <button
            key={name}
            type="button"
            className={`window-${name}`}
            aria-label={t(labels[name])}
            title={t(labels[name])}
            onClick={() => {
              // Nothing to tell the player if the window cannot do it.
              action().catch(() => {});
            }}
          >
            <Icon aria-hidden />
          </button>
        );
      })}
    </div>
  );
}
