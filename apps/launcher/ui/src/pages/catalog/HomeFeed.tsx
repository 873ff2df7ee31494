import { ArrowDown, ArrowRight, ChevronRight, HardDrive, Library } from "lucide-react";
import { CoverImage } from "../../components/CoverImage";
import { Pill } from "../../components/Pill";
import { ProgressBar } from "../../components/ProgressBar";
import { SectionHeading } from "../../components/SectionHeading";
import { usePhaseLabel } from "../../hooks/usePhaseLabel";
import { useSquircle } from "../../hooks/useSquircle";
import type { GameCard } from "../../lib/cards";
import { formatCount } from "../../lib/i18n/formats";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { GameActionButton } from "../game/GameActionButton";
import { installedGames, jobPercent } from "../gameState";
import { GameCarousel } from "./GameCarousel";

const morePicks = 3;
const featuredTags = 3;

/** Home: the newest game up front, the next few beside it, all of them in a carousel. */
export function HomeFeed({ games }: { games: GameCard[] }) {
  const { t } = useLanguage();
  const [featured, ...rest] = games;
  if (!featured) return null;
  const single = rest.length === 0;
  const newest = (
    <div className="home-stack">
      <GameCarousel title={t("newGames")} games={games} />
      <LatestDownloadCard />
    </div>
  );
  return (
    <div className="home-feed">
      <div className="home-grid">
        <FeaturedGame game={featured} />
        {single ? (
          <LibrarySummaryCard />
        ) : (
          <section className="home-more" aria-label={t("moreGames")}>
            <SectionHeading title={t("moreGames")} />
            <div className="home-picks">
              {rest.slice(0, morePicks).map((game) => (
                <HomePick key={game.id} game={game} />
              ))}
            </div>
          </section>
        )}
      </div>
      {single ? (
        newest
      ) : (
        <div className="home-grid home-grid-bottom">
          {newest}
          <LibrarySummaryCard />
        </div>
      )}
    </div>
  );
}

function FeaturedGame({ game }: { game: GameCard }) {
  const squircle = useSquircle("panel");
  return (
    <section ref={squircle} className="home-featured panel" aria-label={game.title}>
      <CoverImage src={game.hero ?? game.cover} alt="" eager position="center 44%" className="home-featured-art" />
      <div className="home-featured-shade" aria-hidden="true" />
      <div className="home-featured-body">
        {game.tags.length > 0 && (
          <div className="home-featured-tags">
            {game.tags.slice(0, featuredTags).map((tag) => (
              <Pill key={tag} className="home-featured-tag">
                {tag}
              </Pill>
            ))}
          </div>
        )}
        <div className="home-featured-text">
          <h2 className="home-featured-title">{game.title}</h2>
          {game.description && <p className="home-featured-description">{game.description}</p>}
          <GameActionButton game={game} className="home-featured-action" />
        </div>
      </div>
    </section>
  );
}

function HomePick({ game }: { game: GameCard }) {
  const { openGame } = useLauncher();
  const squircle = useSquircle("control");
  return (
    <button type="button" ref={squircle} className="home-pick" onClick={() => openGame(game.id)}>
      <CoverImage src={game.cover} alt="" eager className="home-thumb" />
      <span className="home-pick-text">
        <span className="home-pick-title">{game.title}</span>
        <span className="home-pick-studio">{game.studio}</span>
      </span>
      <ChevronRight size={16} className="home-pick-chevron" aria-hidden="true" />
    </button>
  );
}

function LibrarySummaryCard() {
  const { library, installs, navigate } = useLauncher();
  const { locale, t } = useLanguage();
  const squircle = useSquircle("panel");
  const installed = installedGames(library, installs).length;
  return (
    <button type="button" ref={squircle} className="home-library panel" onClick={() => navigate("library")}>
      <span className="home-library-heading">
        {t("library")}
        <ArrowRight size={17} aria-hidden="true" />
      </span>
      <span className="home-library-tiles">
        <span className="home-library-tile">
          <Library size={16} aria-hidden="true" />
          <b>{formatCount(locale, library.length)}</b>
          <span>{t("inLibrary")}</span>
        </span>
        <span className="home-library-tile">
          <HardDrive size={16} aria-hidden="true" />
          <b>{formatCount(locale, installed)}</b>
          <span>{t("installed")}</span>
        </span>
      </span>
    </button>
  );
}

function LatestDownloadCard() {
  const { jobs, navigate } = useLauncher();
  const { t } = useLanguage();
  const phaseLabel = usePhaseLabel();
  const squircle = useSquircle("panel");
  const job = jobs[0];
  if (!job) return null;
  return (
    <section className="home-downloads" aria-label={t("downloads")}>
      <SectionHeading title={t("downloads")} />
      <button type="button" ref={squircle} className="home-download panel" onClick={() => navigate("downloads")}>
        <CoverImage src={job.cover} alt="" className="home-thumb" />
        <span className="home-download-body">
          <span className="home-download-line">
            <span className="home-download-title">{job.title}</span>
            <span className="home-download-phase">{phaseLabel(job.phase)}</span>
          </span>
          {job.total > 0 && <ProgressBar tone="accent" label={job.title} value={jobPercent(job)} />}
        </span>
        <ArrowDown size={18} className="home-download-arrow" aria-hidden="true" />
      </button>
    </section>
  );
}
