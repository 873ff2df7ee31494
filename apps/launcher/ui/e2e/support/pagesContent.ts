// A believable catalogue for the page screenshots: fourteen games with art,
// descriptions in the page's language, screenshots, a library and an install
// list. Pictures are drawn as SVG data addresses, which the page's policy
// allows, so nothing is fetched.
import type { User } from "../../src/lib/commands";
import type { CatalogItem, GamePage, LibraryEntry, Media } from "../../src/lib/schemas";
import { catalogItem, gamePage, libraryEntry, user } from "../../src/test-support/fixtures";

export type Locale = "ru" | "en" | "uk";

interface Genre {
  tag: string;
  text: Record<Locale, string>;
}

const genres: Genre[] = [
  { tag: "Adventure", text: { en: "an adventure", ru: "приключенческая игра", uk: "пригодницька гра" } },
  { tag: "Puzzle", text: { en: "a puzzle game", ru: "головоломка", uk: "головоломка" } },
  { tag: "Strategy", text: { en: "a strategy game", ru: "стратегия", uk: "стратегія" } },
  { tag: "Platformer", text: { en: "a platformer", ru: "платформер", uk: "платформер" } },
  { tag: "RPG", text: { en: "a role-playing game", ru: "ролевая игра", uk: "рольова гра" } },
  { tag: "Simulation", text: { en: "a calm simulation", ru: "спокойный симулятор", uk: "спокійний симулятор" } },
  { tag: "Racing", text: { en: "a racing game", ru: "гонка", uk: "перегони" } },
];

const studios = ["Quiet Anvil", "Brasswing Games", "Low Tide Collective", "Pinecone Forge", "Marrow Lane", "Second Moon Studio"];

const games = [
  ["ember-tide", "Ember Tide", 0, ["Story Rich", "Co-op"]],
  ["glass-orchard", "Glass Orchard", 1, ["Pixel Art"]],
  ["night-ferry", "Night Ferry", 0, ["Horror", "Story Rich"]],
  ["copper-lanterns", "Copper Lanterns", 2, ["Co-op"]],
  ["hollow-signal", "Hollow Signal", 4, ["Roguelike"]],
  ["paper-comets", "Paper Comets", 3, ["Casual"]],
  ["static-garden", "Static Garden", 5, ["Pixel Art", "Casual"]],
  ["tin-soldiers-of-vey", "Tin Soldiers of Vey", 2, ["Survival"]],
  ["moss-and-marrow", "Moss and Marrow", 4, ["Story Rich"]],
  ["lantern-keeper", "Lantern Keeper", 1, ["Casual"]],
  ["the-quiet-vault", "The Quiet Vault", 1, ["Horror"]],
  ["driftwood-kings", "Driftwood Kings", 2, ["Co-op", "Survival"]],
  ["orbit-bakery", "Orbit Bakery", 5, ["Casual", "Co-op"]],
  ["rust-belt-racers", "Rust Belt Racers", 6, ["Co-op"]],
] as const;

const platformSets = [["windows", "macos"], ["windows"], ["windows", "macos", "linux"], ["macos"]];

function svg(width: number, height: number, body: string): string {
  const text = `<svg xmlns='http://www.w3.org/2000/svg' width='${width}' height='${height}' viewBox='0 0 ${width} ${height}' preserveAspectRatio='xMidYMid slice'>${body}</svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(text).toString("base64")}`;
}

/** A small landscape: sky, a sun and three ridges in the game's hues. */
function art(hue: number, variant: number, width: number, height: number): string {
  const ridge = (base: number, amplitude: number, phase: number) => {
    const points: string[] = [];
    for (let step = 0; step <= 12; step++) {
      const x = (width * step) / 12;
      const y = height * base + Math.sin(step * 0.9 + phase + variant) * height * amplitude;
      points.push(`${x.toFixed(1)},${y.toFixed(1)}`);
    }
    return `M0,${height} L${points.join(" L")} L${width},${height} Z`;
  };
  const sunX = width * (0.25 + 0.12 * (variant % 4));
  return svg(
    width,
    height,
    `<defs><linearGradient id='s' x1='0' y1='0' x2='0' y2='1'>` +
      `<stop offset='0' stop-color='hsl(${hue},55%,62%)'/><stop offset='1' stop-color='hsl(${(hue + 40) % 360},60%,82%)'/></linearGradient></defs>` +
      `<rect width='100%' height='100%' fill='url(#s)'/>` +
      `<circle cx='${sunX}' cy='${height * 0.36}' r='${height * 0.13}' fill='hsl(${(hue + 60) % 360},90%,92%)' opacity='0.9'/>` +
      `<path d='${ridge(0.58, 0.06, 0)}' fill='hsl(${(hue + 200) % 360},30%,48%)'/>` +
      `<path d='${ridge(0.7, 0.05, 2)}' fill='hsl(${(hue + 210) % 360},35%,30%)'/>` +
      `<path d='${ridge(0.84, 0.04, 4)}' fill='hsl(${(hue + 220) % 360},40%,16%)'/>`,
  );
}

function media(id: string, hue: number, variant: number, widths: number[]): Media {
  return {
    id,
    kind: "image",
    status: "ready",
    width: widths.at(-1)!,
    height: Math.round((widths.at(-1)! * 9) / 16),
    variants: widths.map((width) => {
      const address = art(hue, variant, width, Math.round((width * 9) / 16));
      return { width, webp: address, avif: address };
    }),
  };
}

function summary(title: string, genre: Genre, studio: string, locale: Locale): string {
  if (locale === "ru") return `${title} — ${genre.text.ru} от студии ${studio}.`;
  if (locale === "uk") return `${title} — ${genre.text.uk} від студії ${studio}.`;
  return `${title} is ${genre.text.en} from ${studio}.`;
}

function description(short: string, tags: readonly string[], locale: Locale): string {
  const story = { en: "Story", ru: "Сюжет", uk: "Сюжет" }[locale];
  const features = { en: "Features", ru: "Особенности", uk: "Особливості" }[locale];
  const more = {
    en: "Chart your own route, meet the people who live along it and decide what to carry home.",
    ru: "Прокладывайте свой маршрут, знакомьтесь с теми, кто живёт вдоль него, и решайте, что забрать домой.",
    uk: "Прокладайте власний маршрут, знайомтеся з тими, хто живе вздовж нього, і вирішуйте, що забрати додому.",
  }[locale];
  return `[h2]${story}[/h2]${short} ${more}\n\n[h2]${features}[/h2][list]${tags.map((tag) => `[*]${tag}`).join("")}[/list]`;
}

export interface PlatformContent {
  user: User;
  catalog: CatalogItem[];
  pages: Record<string, GamePage>;
  library: LibraryEntry[];
  installed: { slug: string; playable: boolean }[];
}

/** Owned: the first five games; installed: two of them, one without a usable entry point. */
export function platformContent(locale: Locale): PlatformContent {
  const catalog: CatalogItem[] = [];
  const pages: Record<string, GamePage> = {};
  const owned = new Set<string>(games.slice(0, 5).map(([slug]) => slug));
  games.forEach(([slug, title, genreIndex, extraTags], index) => {
    const genre = genres[genreIndex]!;
    const studio = studios[(index * 5) % studios.length]!;
    const hue = (index * 47) % 360;
    const tags = [genre.tag, ...extraTags];
    const short = summary(title, genre, studio, locale);
    const reviewCount = index === 9 ? 0 : 120 + ((index * 733) % 4800);
    const facts = {
      slug,
      title,
      shortDescription: short,
      studio: { name: studio, slug: studio.toLowerCase().replaceAll(" ", "-") },
      ageRating: [0, 6, 12, 16, 18][index % 5]!,
      tags,
      isFree: index % 3 !== 2,
      reviewCount,
      positiveCount: Math.round(reviewCount * (0.62 + ((index * 7) % 35) / 100)),
      publishedAt: new Date(Date.UTC(2025, 10, 28) - index * 19 * 86_400_000 + 43_200_000).toISOString(),
    };
    const cover = media(`${slug}-cover`, hue, 0, [320, 1280]);
    catalog.push(catalogItem({ ...facts, coverUrl: art(hue, 0, 480, 360), coverLargeUrl: cover.variants.at(-1)!.webp }));
    pages[slug] = gamePage({
      ...facts,
      description: description(short, tags, locale),
      platforms: platformSets[index % platformSets.length]!,
      cover,
      screenshots: [1, 2, 3, 4].map((shot) => media(`${slug}-shot-${shot}`, (hue + shot * 23) % 360, shot, [320, 640, 1280])),
      downloads: 1_000 + ((index * 48_271) % 190_000),
      viewer: { owned: owned.has(slug), wishlisted: false, reviewed: false, fromStudio: false },
    });
  });
  const library = catalog
    .filter((item) => owned.has(item.slug))
    .map((item) => libraryEntry({ slug: item.slug, title: item.title, studio: item.studio, coverUrl: item.coverUrl }));
  return {
    user: user({ name: "Mira Volkova", email: "mira.volkova@corv.games" }),
    catalog,
    pages,
    library,
    installed: [
      { slug: "glass-orchard", playable: true },
      { slug: "hollow-signal", playable: false },
    ],
  };
}
