import "./game.css";
import { Download, Laptop, Monitor, ThumbsUp } from "lucide-react";
import { useState } from "react";
import { CoverImage } from "../../components/CoverImage";
import { Pill } from "../../components/Pill";
import { SectionHeading } from "../../components/SectionHeading";
import { useSquircle } from "../../hooks/useSquircle";
import { cardFromGamePage } from "../../lib/cards";
import { formatAgeRating, formatCount, formatPositiveShare, formatPublished } from "../../lib/i18n/formats";
import type { GamePage } from "../../lib/schemas";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { installedEntry } from "../gameState";
import { GameActionButton } from "./GameActionButton";
import { ScreenshotGallery } from "./ScreenshotGallery";
import { convertDescription } from "./description";
import { screenshotItems } from "./screenshots";

const platformLabels: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux" };

export function GameDetailView({ page }: { page: GamePage }) {
  const { t } = useLanguage();
  const { installs } = useLauncher();
  const masthead = useSquircle("panel");
  const card = cardFromGamePage(page);
  const screens = screenshotItems(page.screenshots);
  const artwork = screens[0]?.large ?? card.hero;
  const hasCover = (page.cover?.variants.length ?? 0) > 0;
  const about = convertDescription(page.description);
  const showAbout = about !== "" && about !== page.shortDescription.trim();
  const installed = installedEntry(installs, page.slug);

  return (
    <article className="game-detail">
      <section ref={masthead} className="game-masthead panel" aria-labelledby="game-title">
        {artwork && <Artwork key={artwork} src={artwork} />}
        <div className="game-masthead-shade" aria-hidden="true" />
        <div className="game-lead" data-cover={hasCover ? "" : undefined}>
          {hasCover && <CoverImage src={card.cover} alt="" eager squircle className="game-lead-cover" />}
          <div className="game-intro">
            <p className="game-studio">{page.studio.name}</p>
            <h1 id="game-title" className="game-title">
              {page.title}
            </h1>
            {page.shortDescription && <p className="game-summary">{page.shortDescription}</p>}
            {page.tags.length > 0 && (
              <div className="game-tags">
                {page.tags.map((tag) => (
                  <Pill key={tag}>{tag}</Pill>
                ))}
              </div>
            )}
            <Platforms platforms={page.platforms} />
          </div>
          <div className="game-meta">
            <RecommendationRate page={page} />
            <GameFacts page={page} />
            <GameActionButton game={card} className="game-meta-action" />
            {installed && !installed.playable && <p className="game-no-entry">{t("noEntry")}</p>}
          </div>
        </div>
      </section>
      {screens.length > 0 && <ScreenshotGallery key={page.slug} screens={screens} />}
      {showAbout && (
        <section className="game-about" aria-label={t("about")}>
          <SectionHeading title={t("about")} />
          <p className="game-description">{about}</p>
        </section>
      )}
    </article>
  );
}

/** The masthead's backdrop; a picture that fails leaves the masthead plain rather than grey. */
function Artwork({ src }: { src: string }) {
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  if (failed) return null;
  return (
    <img
      className="game-artwork"
      src={src}
      alt=""
      loading="eager"
      decoding="async"
      draggable={false}
      data-loaded={loaded ? "" : undefined}
      ref={(image) => {
        if (image?.complete && image.naturalWidth > 0) setLoaded(true);
      }}
      onLoad={() => setLoaded(true)}
      onError={() => setFailed(true)}
    />
  );
}

function Platforms({ platforms }: { platforms: string[] }) {
  const { t } = useLanguage();
  return (
    <ul className="game-platforms" aria-label={t("platforms")}>
      {platforms.length === 0 ? (
        <li className="game-platform">
          <Download size={15} aria-hidden="true" />
          {t("noPublishedBuild")}
        </li>
      ) : (
        platforms.map((platform) => {
          const Icon = platform === "macos" ? Laptop : Monitor;
          return (
            <li key={platform} className="game-platform">
              <Icon size={15} aria-hidden="true" />
              {platformLabels[platform] ?? platform}
            </li>
          );
        })
      )}
    </ul>
  );
}

function RecommendationRate({ page }: { page: GamePage }) {
  const { locale, t } = useLanguage();
  const share = formatPositiveShare(locale, page.positiveCount, page.reviewCount);
  if (share === undefined) return null;
  return (
    <p className="game-rate">
      <ThumbsUp size={18} aria-hidden="true" />
      <b>{share}</b>
      <span>{t("recommend")}</span>
    </p>
  );
}

function GameFacts({ page }: { page: GamePage }) {
  const { locale, t } = useLanguage();
  const published = formatPublished(locale, page.publishedAt);
  const facts: [string, string][] = [
    ...(published === undefined ? [] : [[t("published"), published] as [string, string]]),
    [t("age"), formatAgeRating(page.ageRating)],
    [t("downloads"), formatCount(locale, page.downloads)],
    [t("reviews"), formatCount(locale, page.reviewCount)],
  ];
  return (
    <dl className="game-facts">
      {facts.map(([label, value]) => (
        <div key={label} className="game-fact">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
