#!/usr/bin/env node
// Live differential test of the launcher's URL parser against Node's URL.
//
//   node differential.mjs [--seed N] [--count N] [--show N] path/to/url_probe
//
// Builds `count` random URL-ish inputs from a seeded generator (special
// schemes only: http and https mostly, some ws, wss and ftp), about a third
// of them relative to a base, runs them all through the probe and through
// Node, and fails on the first difference in any reported part.

import { spawnSync } from 'node:child_process';
import { describe, fields } from './describe.mjs';

function parseArguments(argv) {
  const options = { seed: 1, count: 20000, show: 10, probe: null };
  for (let index = 0; index < argv.length; index++) {
    const argument = argv[index];
    if (argument === '--seed' || argument === '--count' || argument === '--show') {
      const value = Number(argv[++index]);
      if (!Number.isInteger(value) || value < 0) throw new Error(`${argument} needs a whole number`);
      options[argument.slice(2)] = value;
    } else if (options.probe === null) {
      options.probe = argument;
    } else {
      throw new Error(`unexpected argument ${argument}`);
    }
  }
  if (options.probe === null) throw new Error('usage: differential.mjs [--seed N] [--count N] [--show N] url_probe');
  return options;
}

// mulberry32: small, fast and the same on every machine.
function makeRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (limit) => Math.floor(next() * limit);
  return {
    chance: (probability) => next() < probability,
    below,
    pick: (items) => items[below(items.length)],
    repeat: (minimum, maximum, make) => {
      const count = minimum + below(maximum - minimum + 1);
      return Array.from({ length: count }, make);
    },
  };
}

const schemes = ['http:', 'http:', 'http:', 'https:', 'https:', 'https:', 'HTTP:', 'hTTpS:', 'ws:', 'wss:', 'ftp:'];
const slashes = ['//', '//', '//', '//', '/', '', '\\\\', '/\\', '///', '\\', '////'];
const userinfos = ['user@', 'user:pass@', ':@', '@', 'a@b@', 'ü:p@', 'u%40:p%3A@', 'us er@', 'a:b:c@', ':pw@',
  'x`y^z{|}@', 'a/b@'];
const labels = ['example', 'EXAMPLE', 'a', 'b', 'com', 'localhost', 'LocalHost', 'xn--nxasmq6b', 'XN--BCHER-KVA',
  'bücher', 'Bücher', 'faß', 'ΣΟΦΟΣ', 'σοφός', '☃', '💩', '例え', 'テスト', 'пример', 'рф', 'münchen', 'ｅｘａｍｐｌｅ',
  'ex%61mple', '%E2%98%83', '%C3%BC', 'xn--a', 'xn--zz', 'xn--', 'ⅷ', 'a-b', 'www', '%zz', '%2e', '0x', 'foo',
  '\u00ad', '%C2%AD', 'a\u200db', '\u0301a', 'ǅ', 'ﬀ', 'ß', 'ς'];
const badHostPieces = [' ', '<', '>', '^', '|', '%', '%00', '%25', '%20', '\u007f', '＜', '@', '[', ']'];
const dots = ['.', '.', '.', '.', '。', '．', '｡'];
const ports = ['', ':', ':80', ':443', ':0', ':65535', ':65536', ':8080', ':99999', ':0080', ':x', ':21', ':1a',
  ':000000000000000000443'];
const segments = ['a', 'b', 'c', '.', '..', '%2e', '%2E%2e', '.%2e', '%2e.', 'ü', 'a b', '%zz', '€', 'c:', 'C|',
  '"<>`{}^|', ';=', '%2f', '', 'api', 'me', '😀', '~', '%', '\u0000', "'"];
const queries = ['', 'a=b', 'a b', "'", '"', 'ü=€', '%zz', 'a=b&c=d', '?', '`{}', '<>', '%', 'q=x+y'];
const fragments = ['', 'frag', 'a b', 'ü', '#', '`', '%zz', '"<>', '?x', '{}'];
const junk = [' ', '\t', '\n', '\r', '\u0000', '\u001f', '\\', '/', ':', '@', '?', '#', '[', ']', '%', '.', '^', '|',
  '<', '>', '`', '{', '}', '"', "'", 'ü', '€', '😀', '0', 'x', '-'];
const bases = ['http://example.com/a/b/c?q#f', 'https://user:pw@h.example:8443/dir/file', 'http://[::1]:8080/',
  'https://example.com', 'http://127.0.0.1/x/', 'ws://h/p', 'https://bücher.de/a/', 'ftp://f.example/pub/x'];

function ipv4Number(random) {
  const value = random.pick([random.below(256), random.below(256), random.below(65536), random.below(2 ** 32),
    2 ** 32 + random.below(100), 255, 256, 0]);
  switch (random.below(5)) {
    case 0: return '0' + value.toString(8);
    case 1: return (random.chance(0.5) ? '0x' : '0X') + value.toString(16);
    case 2: return random.pick(['', '0x', '08', '09', '0xg', '1e', '00']);
    default: return String(value);
  }
}

function ipv4(random) {
  const parts = random.repeat(1, 5, () => ipv4Number(random));
  return parts.join('.') + (random.chance(0.1) ? '.' : '');
}

function ipv6(random) {
  const piece = () => random.pick([random.below(0x10000).toString(16), '0', '0', 'FFFF', 'abcde', '', 'g1']);
  const pieces = random.repeat(0, 9, piece);
  if (random.chance(0.5)) pieces.splice(random.below(pieces.length + 1), 0, '');
  let text = pieces.join(':');
  if (random.chance(0.3)) text = text.replace(/^:?/, '::');
  if (random.chance(0.2)) text += (text.endsWith(':') ? '' : ':') + ipv4(random);
  const open = random.chance(0.95) ? '[' : '';
  const close = random.chance(0.95) ? ']' : '';
  return open + text + close;
}

function domain(random) {
  const count = 1 + random.below(4);
  let text = random.pick(labels);
  for (let index = 1; index < count; index++) text += random.pick(dots) + random.pick(labels);
  if (random.chance(0.1)) text += random.pick(dots) + ipv4Number(random);
  if (random.chance(0.05)) text = insertAt(random, text, random.pick(badHostPieces));
  return text;
}

function host(random) {
  const kind = random.below(10);
  if (kind < 5) return domain(random);
  if (kind < 8) return ipv4(random);
  return ipv6(random);
}

function path(random) {
  return random.repeat(0, 4, () => random.pick(['/', '/', '/', '\\']) + random.pick(segments)).join('');
}

// Inserts between code points, never inside a surrogate pair.
function insertAt(random, text, piece) {
  const characters = Array.from(text);
  characters.splice(random.below(characters.length + 1), 0, piece);
  return characters.join('');
}

function absoluteInput(random) {
  let text = random.pick(schemes) + random.pick(slashes);
  if (random.chance(0.15)) text += random.pick(userinfos);
  text += host(random);
  if (random.chance(0.3)) text += random.pick(ports);
  return text + path(random);
}

function relativeInput(random) {
  switch (random.below(6)) {
    case 0: return random.pick(['//', '\\\\', '///']) + host(random) + path(random);
    case 1: return path(random);
    case 2: return random.repeat(0, 3, () => random.pick(segments)).join('/');
    case 3: return random.pick(['..', '.', '../..', './']) + path(random);
    case 4: return random.pick(schemes) + path(random).replace(/^[/\\]/, '');
    default: return '';
  }
}

const specialSchemes = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'];

// Junk can turn "https:" into "ht tps:" or "https-:"; such cases are drawn again.
function makeCase(random) {
  for (;;) {
    const request = drawCase(random);
    const node = describe(request.input, request.base);
    if (node.failure || specialSchemes.some((scheme) => node.href.startsWith(scheme))) return request;
  }
}

function drawCase(random) {
  const base = random.chance(0.35) ? random.pick(bases) : null;
  let input = base !== null && random.chance(0.7) ? relativeInput(random) : absoluteInput(random);
  if (random.chance(0.25)) input += '?' + random.pick(queries);
  if (random.chance(0.2)) input += '#' + random.pick(fragments);
  if (random.chance(0.15)) input = insertAt(random, input, random.pick(junk));
  if (random.chance(0.05)) input = random.pick([' ', '\t', '\u0000', '\n ']) + input;
  if (random.chance(0.05)) input += random.pick([' ', '\r\n', '\u001f']);
  return { input, base };
}

function sameValue(ours, node) {
  return JSON.stringify(ours) === JSON.stringify(node);
}

function compare(ours, node) {
  if (node.failure || ours.failure) return node.failure && ours.failure ? [] : ['failure'];
  return fields.filter((field) => !sameValue(ours[field], node[field]));
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const random = makeRandom(options.seed);
  const cases = Array.from({ length: options.count }, () => makeCase(random));

  const probe = spawnSync(options.probe, [], {
    input: cases.map((request) => JSON.stringify(request)).join('\n') + '\n',
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  if (probe.error || probe.status !== 0) {
    console.error(`url_probe failed: ${probe.error ?? `exit status ${probe.status}`}\n${probe.stderr}`);
    process.exit(2);
  }
  const answers = probe.stdout.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
  if (answers.length !== cases.length) {
    console.error(`url_probe answered ${answers.length} of ${cases.length} requests`);
    process.exit(2);
  }

  let mismatches = 0;
  let failures = 0;
  cases.forEach((request, index) => {
    const node = describe(request.input, request.base);
    if (node.failure) failures++;
    const different = compare(answers[index], node);
    if (different.length === 0) return;
    mismatches++;
    if (mismatches <= options.show) {
      console.log(`mismatch #${mismatches} in ${different.join(', ')}`);
      console.log(`  input: ${JSON.stringify(request.input)}  base: ${JSON.stringify(request.base)}`);
      console.log(`  ours:  ${JSON.stringify(answers[index])}`);
      console.log(`  node:  ${JSON.stringify(node)}`);
    }
  });
  console.log(`url differential (seed ${options.seed}): ${cases.length} inputs, ${cases.length - failures} valid ` +
    `and ${failures} failing in Node, ${mismatches} mismatches`);
  process.exit(mismatches === 0 ? 0 : 1);
}

main();
