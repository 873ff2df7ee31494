import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { IconButton } from "../../components/IconButton";
import { useArrowFocus } from "../../hooks/useArrowFocus";
import { formatCount } from "../../lib/i18n/formats";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import type { ScreenshotItem } from "./screenshots";

export interface ScreenshotViewerProps {
  screens: ScreenshotItem[];
  selected: number;
  onSelect: (index: number) => void;
  onClose: () => void;
}

/** Where an arrow key moves the selection; undefined when the key is not for the viewer. */
export function viewerStep(event: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey">): -1 | 1 | undefined {
  if (event.altKey || event.ctrlKey || event.metaKey) return undefined;
  if (event.key === "ArrowLeft") return -1;
  if (event.key === "ArrowRight") return 1;
  return undefined;
}

/** The full-size screenshot in a modal dialog; Escape closes it, as any dialog. */
export function ScreenshotViewer({ screens, selected, onSelect, onClose }: ScreenshotViewerProps) {
  const { locale, t } = useLanguage();
  const { playSound } = useLauncher();
  const dialog = useRef<HTMLDialogElement>(null);
  const screen = screens[selected];
  const last = screens.length - 1;

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (!element.open) element.showModal();
    return () => element.close();
  }, []);

  const arrowFocus = useArrowFocus();

  const move = (step: -1 | 1) => {
    const next = selected + step;
    if (next < 0 || next > last) return;
    playSound("tap");
    onSelect(next);
  };

  // The keys work wherever focus is while the viewer is open, even where a
  // click left it outside the dialog.
  const latestMove = useRef(move);
  latestMove.current = move;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const step = viewerStep(event);
      if (step === undefined) return;
      event.preventDefault();
      latestMove.current(step);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  // A close queued by an earlier mount may arrive after the dialog was shown again.
  const closed = () => {
    if (!dialog.current?.open) onClose();
  };

  const position = formatCount(locale, selected + 1);
  return (
    <dialog ref={dialog} className="game-viewer" aria-label={t("screenshots")} onClose={closed}>
      <div className="game-viewer-toolbar">
        <p className="game-viewer-counter" aria-live="polite">
          {position} / {formatCount(locale, screens.length)}
        </p>
        <IconButton label={t("closeScreenshot")} onClick={() => dialog.current?.close()}>
          <X size={19} />
        </IconButton>
      </div>
      <div className="game-viewer-stage">
        {screen && (
          <img
            key={screen.id}
            className="game-viewer-image"
            src={screen.large}
            alt={`${t("screenshot")} ${position}`}
            draggable={false}
          />
        )}
        {screens.length > 1 && (
          <>
            <IconButton {...arrowFocus.previous} label={t("previousScreenshot")} className="game-viewer-previous" disabled={selected === 0} onClick={() => move(-1)}>
              <ChevronLeft size={20} />
            </IconButton>
            <IconButton {...arrowFocus.next} label={t("nextScreenshot")} className="game-viewer-next" disabled={selected === last} onClick={() => move(1)}>
              <ChevronRight size={20} />
            </IconButton>
          </>
        )}
      </div>
    </dialog>
  );
}
