import { ChevronLeft, ChevronRight, Maximize2 } from "lucide-react";
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { CoverImage } from "../../components/CoverImage";
import { IconButton } from "../../components/IconButton";
import { SectionHeading } from "../../components/SectionHeading";
import { useArrowFocus } from "../../hooks/useArrowFocus";
import { formatCount } from "../../lib/i18n/formats";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { ScreenshotViewer } from "./ScreenshotViewer";
import { type ScreenshotItem, type StripPosition, stripPosition } from "./screenshots";

export function ScreenshotGallery({ screens }: { screens: ScreenshotItem[] }) {
  const { locale, t } = useLanguage();
  const { playSound } = useLauncher();
  const strip = useRef<HTMLUListElement>(null);
  const [position, setPosition] = useState<StripPosition>("none");
  const [selected, setSelected] = useState(0);
  const [viewing, setViewing] = useState(false);
  const arrowFocus = useArrowFocus();

  const classify = useCallback(() => {
    const element = strip.current;
    if (element) setPosition(stripPosition(element.scrollLeft, element.scrollWidth, element.clientWidth));
  }, []);

  useLayoutEffect(() => {
    classify();
    const element = strip.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(classify);
    observer.observe(element);
    return () => observer.disconnect();
  }, [classify, screens.length]);

  const itemButtons = () => [...(strip.current?.querySelectorAll<HTMLButtonElement>(".game-gallery-item") ?? [])];

  const scrollStrip = (direction: -1 | 1) => {
    const [first, second] = itemButtons();
    if (!strip.current || !first || !second) return;
    playSound("tap");
    strip.current.scrollBy({ left: direction * (second.offsetLeft - first.offsetLeft) });
  };

  const open = (index: number, button: HTMLButtonElement) => {
    // The strip must not jump under the pointer; the dialog gives focus back here.
    button.focus({ preventScroll: true });
    setSelected(index);
    playSound("open");
    setViewing(true);
  };

  const closeViewer = () => {
    setViewing(false);
    // The player may have moved on in the viewer: return to that screenshot.
    const button = itemButtons()[selected];
    if (button && document.activeElement !== button) {
      button.focus({ preventScroll: true });
      button.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    }
  };

  const arrows = position !== "none" && (
    <div className="game-gallery-arrows">
      <IconButton {...arrowFocus.previous} label={t("previousScreenshot")} disabled={position === "start"} onClick={() => scrollStrip(-1)}>
        <ChevronLeft size={18} />
      </IconButton>
      <IconButton {...arrowFocus.next} label={t("nextScreenshot")} disabled={position === "end"} onClick={() => scrollStrip(1)}>
        <ChevronRight size={18} />
      </IconButton>
    </div>
  );

  return (
    <section className="game-gallery" aria-label={t("screenshots")}>
      <SectionHeading title={t("screenshots")} action={arrows || undefined} />
      <ul ref={strip} className="game-gallery-strip" onScroll={classify}>
        {screens.map((screen, index) => (
          <li key={screen.id}>
            <button
              type="button"
              className="game-gallery-item"
              aria-label={`${t("openScreenshot")} ${formatCount(locale, index + 1)}`}
              onClick={(event) => open(index, event.currentTarget)}
            >
              <CoverImage src={screen.preview} alt="" squircle className="game-gallery-image" />
              <span className="game-gallery-zoom" aria-hidden="true">
                <Maximize2 size={15} />
              </span>
            </button>
          </li>
        ))}
      </ul>
      {viewing && <ScreenshotViewer screens={screens} selected={selected} onSelect={setSelected} onClose={closeViewer} />}
    </section>
  );
}
