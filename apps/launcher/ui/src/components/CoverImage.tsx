import { useState } from "react";
import { useSquircle } from "../hooks/useSquircle";
import { placeholderImage } from "../lib/cards";
import { cn } from "../lib/cn";

export interface CoverImageProps {
  src: string;
  alt: string;
  /** Classes of the clipping frame. */
  className?: string;
  imgClassName?: string;
  /** CSS object position of the picture inside the frame. */
  position?: string;
  /** Load at once instead of when scrolled near. */
  eager?: boolean;
  /** Smoothed panel corners on the frame. */
  squircle?: boolean;
}

export function CoverImage({ src, alt, className, imgClassName, position, eager = false, squircle = false }: CoverImageProps) {
  const outline = useSquircle("panel");
  const [failed, setFailed] = useState<string>();
  const [loaded, setLoaded] = useState<string>();
  const shown = failed === src ? placeholderImage : src;

  const markLoaded = (image: HTMLImageElement | null) => {
    // A picture the cache already had may be complete before React listens for "load".
    if (image?.complete && image.naturalWidth > 0) setLoaded(shown);
  };

  return (
    <div
      ref={squircle ? outline : undefined}
      className={cn("cover-image", squircle && "squircle", className)}
      data-loaded={loaded === shown ? "" : undefined}
    >
      <img
        key={shown}
        ref={markLoaded}
        src={shown}
        alt={alt}
        loading={eager ? "eager" : "lazy"}
        decoding="async"
        draggable={false}
        className={imgClassName}
        style={position ? { objectPosition: position } : undefined}
        onLoad={() => setLoaded(shown)}
        onError={() => {
          // The placeholder itself failing must not start a loop.
          if (!shown.endsWith(placeholderImage)) setFailed(src);
        }}
      />
    </div>
  );
}
