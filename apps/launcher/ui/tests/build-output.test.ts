// @vitest-environment node
// Checks what `npm run build` left in ../dist: the shell serves exactly these
// files under a policy that forbids inline scripts and foreign sources.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const dist = fileURLToPath(new URL("../../dist/", import.meta.url));

let entryPage = "";
let assets: string[] = [];

beforeAll(() => {
  if (!existsSync(`${dist}index.html`)) {
    throw new Error(`no build in ${dist}: run "npm run build" first`);
  }
  entryPage = readFileSync(`${dist}index.html`, "utf8");
  assets = readdirSync(`${dist}assets`);
});

describe("built interface", () => {
  it("holds the entry page and the pictures", () => {
    for (const file of ["index.html", "corvane.svg", "placeholder.svg", "sign-in-lock.webp", "graphite-grain.png"]) {
      expect(existsSync(`${dist}${file}`), file).toBe(true);
    }
  });

  it("emits the seven Inter subsets with hashed names, all referenced by the style sheet", () => {
    const subsets = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"];
    const fonts = assets.filter((name) => name.endsWith(".woff2"));
    expect(fonts.map((name) => name.replace(/-wght-normal-[\w-]{8}\.woff2$/, "")).sort()).toEqual(
      subsets.map((subset) => `inter-${subset}`).sort(),
    );

    const [styleSheet] = assets.filter((name) => name.endsWith(".css"));
    const css = readFileSync(`${dist}assets/${styleSheet}`, "utf8");
    for (const font of fonts) {
      expect(css, font).toContain(`url(/assets/${font})`);
    }
    expect(css).not.toMatch(/url\(\s*["']?data:/);
  });

  it("loads one module script, then one style sheet, both crossorigin and from the bundle", () => {
    const head = entryPage.slice(0, entryPage.indexOf("</head>"));
    const tags = [...head.matchAll(/<(script|link rel="stylesheet")[^>]*>/g)].map((match) => match[0]);
    expect(tags).toHaveLength(2);
    expect(tags[0]).toMatch(/^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/);
    expect(tags[1]).toMatch(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">$/);
    for (const tag of tags) {
      const path = /(?:src|href)="\/([^"]+)"/.exec(tag)![1]!;
      expect(existsSync(`${dist}${path}`), path).toBe(true);
    }
    expect(assets.filter((name) => name.endsWith(".js"))).toHaveLength(1);
  });

  it("has no inline script, style element or style attribute", () => {
    for (const script of entryPage.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      expect(script[1]).toContain("src=");
      expect(script[2]!.trim()).toBe("");
    }
    expect(entryPage).not.toMatch(/<style\b/i);
    expect(entryPage).not.toMatch(/\sstyle\s*=/i);
  });
});
