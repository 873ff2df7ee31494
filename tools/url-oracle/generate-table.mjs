#!/usr/bin/env node
// Writes tests/unit/url_cases.inc: hand-picked URL inputs with what Node's
// WHATWG URL makes of them, and form-urlencoded cases from URLSearchParams.
//
//   node tools/url-oracle/generate-table.mjs
//
// The table is committed; run this again after changing the cases below.

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe } from './describe.mjs';

// Each entry: an input, or [input, base].
const absoluteCases = [
  // Schemes, slashes and input clean-up
  'https://example.com',
  'HTTPS://EXAMPLE.COM/Path',
  'http://example.com/a/b?c=d#e',
  '  https://example.com/  ',
  '\t\nhttps://exa\tmple.com/\r\n',
  '\u0000https://example.com\u001f',
  '\u0001\u0002 http://h/ \u0003',
  'https:example.com',
  'https:/example.com',
  'https:///example.com',
  'https:\\\\example.com\\a\\b',
  'http:\\/\\/example.com',
  'http://example.com\\a\\..\\b',
  'ws://h/',
  'wss://h:443',
  'ws://h:80/chat',
  'wss://h:8443/',
  'ftp://h:21/x',
  'ftp://user@ftp.example/pub',
  'h+t-t.p://x',
  '1http://x',
  '',
  '  ',
  'example.com',
  'example.com:80',
  'localhost:8080',
  '//example.com',
  '/path',
  'http:',
  'https:',
  'http://',
  'http:///',
  'http:/\\/\\h',

  // Hosts
  'https://EXAMPLE.com.',
  'http://ex%61mple.com',
  'http://%41%42.com',
  'http://a..b',
  'http://.a/',
  'http://a.b./',
  'https://exa mple.com',
  'http://a<b',
  'http://a>b',
  'http://a^b',
  'http://a|b',
  'http://a%b',
  'http://a%25b',
  'http://a%00b',
  'http://a%20b',
  'http://a\u007fb',
  'http://a"b',
  "http://a'b",
  'http://a`b{c}',
  'http://a*b!c$d&e(f)g+h,i;j=k~l_m',
  'http://@h',
  'http://@/',
  'http://user@/',
  'http://:80/',
  'http:// /',
  'http://h#x@y',
  'http://h?x@y',

  // Internationalised domain names
  'https://Bücher.example/',
  'https://xn--nxasmq6b.com',
  'https://faß.de/',
  'https://FASS.de/',
  'https://ΣΟΦΟΣ.gr',
  'https://σοφός.gr',
  'https://☃.net',
  'https://%E2%98%83.net',
  'https://💩.la',
  'https://例え.テスト/',
  'https://пример.рф',
  'https://münchen.de:8080/',
  'https://MÜNCHEN.de',
  'https://xn--mnchen-3ya.de',
  'https://XN--MNCHEN-3YA.DE',
  'https://xn--a.com',
  'https://xn--.com',
  'https://xn--zz.com',
  'https://xn--ls8h.la',
  'https://xn--abc-.com',
  'https://a。b．c｡d',
  'https://ａｂｃ.com',
  'https://%C2%AD/',
  'https://%C2%AD.a/',
  'https://a\u200db.com',
  'https://\u0301a.com',
  'https://%ff.com',
  'https://ⅷ.com',
  'https://＜.com',
  'https://bü-.com',
  'https://-bü.com',
  'https://ab--ü.com',
  'https://fa😀ß.com',
  "https://ü'.com",
  'https://%EF%BB%BFa.com',

  // IPv4
  'http://127.0.0.1',
  'http://127.1',
  'http://0x7f.1',
  'http://0177.0.0.1',
  'http://2130706433',
  'http://0x7F000001',
  'http://017700000001',
  'http://0300.0250.0.01',
  'http://1.2.3',
  'http://1.2.65535',
  'http://1.2.65536',
  'http://1.16777215',
  'http://4294967295',
  'http://4294967296',
  'http://0x100000000',
  'http://999999999999999999999',
  'http://1.2.3.4.5',
  'http://256.256.256.256',
  'http://1.2.3.256',
  'http://1.2.3.0x100',
  'http://1.2.3.4.',
  'http://1.2.3.4..',
  'http://.1.2.3.4',
  'http://0x',
  'http://0x.0x.0',
  'http://08',
  'http://09.1',
  'http://foo.09',
  'http://foo.0x4',
  'http://1.a',
  'http://a.1',
  'http://0xg',
  'http://０x7f.1',
  'http://127.0.0.1:8080/',
  'http://%31%32%37.0.0.1/',

  // IPv6
  'http://[::1]',
  'http://[::1]:8080/',
  'http://[0:0:0:0:0:0:0:1]',
  'http://[1:0:0:2::3:0]',
  'http://[1::]',
  'http://[::]',
  'http://[2001:DB8::1]',
  'http://[0:0:1:0:0:1:0:0]',
  'http://[1:0:0:0:1:0:0:0]',
  'http://[::ffff:1.2.3.4]',
  'http://[::1.2.3.4]',
  'http://[1:2:3:4:5:6:1.2.3.4]',
  'http://[1:2:3:4:5:6:7:1.2.3.4]',
  'http://[::1.2.3]',
  'http://[::1.2.3.4.5]',
  'http://[::01.2.3.4]',
  'http://[::1.2.3.256]',
  'http://[1::2::3]',
  'http://[1:2:3:4:5:6:7:8:9]',
  'http://[1:2:3:4:5:6:7]',
  'http://[12345::]',
  'http://[:1]',
  'http://[1:]',
  'http://[::1',
  'http://[::1]x',
  'http://[::%31]',
  'http://[g::1]',
  'http://[]',
  'http://[::1]:65535',

  // Ports
  'http://h:80/',
  'https://h:443/',
  'https://h:80/',
  'ws://h:443/',
  'http://h:0/',
  'http://h:65535',
  'http://h:65536',
  'http://h:99999',
  'http://h:000080/',
  'http://h:8a',
  'http://h:/',
  'http://h:-1',
  'http://h: 80',
  'http://h:1234567890123',
  'http://h:8080:9090',

  // Credentials
  'http://user:pass@h/',
  'http://user@h',
  'http://:pass@h',
  'http://user:@h',
  'http://a@b@c/',
  'http://us er:p@ss@h',
  'http://a:b:c@h',
  'http://ü:ö@h',
  'http://%40@h',
  'http://a^b{}`|:c<d>@h',
  'http://a\\b@h',
  'http://a/b@h',

  // Paths
  'http://h/a/./b/../c',
  'http://h/a/%2e/b/%2E%2E/c',
  'http://h/a/.%2e/b',
  'http://h/a/%2e./b',
  'http://h/..',
  'http://h/../../..',
  'http://h/a/..',
  'http://h/a/.',
  'http://h/a/b/..?q',
  'http://h/.%2E',
  'http://h/ü/€',
  'http://h/a b',
  'http://h/a"<>`{}^|',
  'http://h/%zz%2',
  'http://h/a?b?c',
  'http://h/;a,b=c',
  'http://h//a//b',
  'http://h/a%2fb',
  'http://h/a%2fb/..',
  'http://h/..%2f',
  'http://h/\u0000\u001f\u007f',
  'http://h/c:/x',
  'http://h/😀',

  // Queries and fragments
  'http://h/?a b\'c"d<e>f`g',
  'http://h?ü=€',
  'http://h/?%zz',
  'http://h/?',
  'http://h/#',
  'http://h?#',
  'http://h/?a=1#b=2?c#d',
  'ws://h/?\'',
  'http://h/#a b"<>`#',
  'http://h/#ü',
  'http://h/#%zz',
  'http://h/#\u0000',

  // Other schemes: opaque hosts and paths
  'foo://host/x',
  'foo://Host:8080/x',
  'foo://',
  'foo:///x',
  'foo:/x',
  'foo:x',
  'foo://h/./a/../b',
  'foo://a b/',
  'foo://[::1]/',
  'foo://%zz',
  'foo://h\\x',
  'foo://ü/',
  'foo://@h',
  'sc://@/',
  'mailto:User@Example.com',
  'javascript:alert(1)',
  'data:text/plain,a b',
  'urn:isbn:0451450523',
  'tel:+1-555',
  'foo:/.//p',
  'foo:a b ?x#y z',
  'blob:https://example.com/uuid',
  'blob:https://example.com:443/uuid',
  'blob:foo://x',

  // file
  'file:///C:/x',
  'file:///c|/x',
  'file://localhost/etc',
  'file://LOCALHOST/etc',
  'file://host/share',
  'file:c:\\x',
  'file:/x',
  'file:x',
  'file://C:/x',
  'file:///etc/../x',
  'file://h/c:/x',
];

const apiBase = 'http://127.0.0.1:8080/';
const pageBase = 'http://example.com/a/b/c?q#f';
const relativeCases = [
  ['d', pageBase],
  ['./d', pageBase],
  ['../d', pageBase],
  ['../../../../d', pageBase],
  ['/d', pageBase],
  ['//other.com/d', pageBase],
  ['?x', pageBase],
  ['#y', pageBase],
  ['', pageBase],
  ['..', pageBase],
  ['.', pageBase],
  ['d?x#y', pageBase],
  ['\\d', pageBase],
  ['\\\\other\\d', pageBase],
  ['http:d', pageBase],
  ['https:d', pageBase],
  ['http:/d', pageBase],
  ['http://other', pageBase],
  ['foo:bar', pageBase],
  ['  d  ', pageBase],
  [';x', pageBase],
  ['%2e%2e/d', pageBase],
  ['g;x=1/../y', pageBase],
  ['//', pageBase],
  ['///d', pageBase],
  ['http://[::1', pageBase],
  ['d', 'https://user:pass@example.com:8443/dir/'],
  ['//h2/', 'https://user:pass@example.com:8443/dir/'],
  ['?', 'https://user:pass@example.com:8443/dir/?q#f'],
  ['y', 'mailto:x'],
  ['#frag', 'mailto:x'],
  ['x', 'file:///C:/a/b'],
  ['/x', 'file:///C:/a/b'],
  ['..', 'file:///C:/a/b'],
  ['../../..', 'file:///C:/a/b'],
  ['//h/p', 'file:///x'],
  ['c', 'foo://h/a/b'],
  ['../c', 'foo://h/a/b'],
  ['//g/x', 'foo://h/a/b'],
  ['?q', 'http://[::1]:8080/a'],
  ['/api/me', apiBase],
  ['/api/catalog?page=1&sort=new&q=x y', apiBase],
  ['/api/games/star-drift/download?platform=macos', apiBase],
  ['https://cdn.example.com/a.zip', apiBase],
  ['//cdn.example.com/a.zip', apiBase],
  ['/avatars/u.png', 'https://corv.games/'],
  ['http://corv.games:443/x', 'https://corv.games/'],
];

const formCases = [
  [['a', 'b']],
  [['a', 'b'], ['q', 'x y']],
  [['a&b', 'c=d']],
  [['plus', '1+1=2']],
  [['', '']],
  [['name', '']],
  [['', 'value']],
  [['ü', '€ 😀']],
  [['safe', '*-._']],
  [['unsafe', "!'()~"]],
  [['path', '/a/b?c#d']],
  [['percent', '100%']],
  [['tab', 'a\tb\nc\r']],
  [['x', 'a'], ['x', 'b'], ['y', '']],
  [],
];

// A C++ string literal for `text` (as UTF-8): control characters as octal
// escapes; a string_view literal unless `suffix` says otherwise, so that
// NUL bytes count.
function cppString(text, suffix = 'sv') {
  let out = '"';
  for (const character of text) {
    const code = character.codePointAt(0);
    if (character === '"' || character === '\\') out += '\\' + character;
    else if (code < 0x20 || code === 0x7f) out += '\\' + code.toString(8).padStart(3, '0');
    else out += character;
  }
  return out + '"' + suffix;
}

function cppOptional(value) {
  return value === null ? 'std::nullopt' : cppString(value);
}

function urlRow(input, base) {
  const result = describe(input, base);
  const head = `{${cppString(input)}, ${cppOptional(base)},`;
  if (result.failure) return `    ${head} std::nullopt},`;
  return [
    `    ${head}`,
    `     Expected{.href = ${cppString(result.href)},`,
    `              .origin = ${cppString(result.origin)},`,
    `              .username = ${cppString(result.username)},`,
    `              .password = ${cppOptional(result.password)},`,
    `              .host = ${cppOptional(result.host)},`,
    `              .port = ${result.port === null ? 'std::nullopt' : result.port},`,
    `              .path = ${cppString(result.pathname)},`,
    `              .query = ${cppOptional(result.query)},`,
    `              .fragment = ${cppOptional(result.fragment)}}},`,
  ].join('\n');
}

function formRow(pairs) {
  const list = pairs.map(([name, value]) => `{${cppString(name, '')}, ${cppString(value, '')}}`).join(', ');
  return `    {{${list}}, ${cppString(new URLSearchParams(pairs).toString())}},`;
}

const rows = [
  ...absoluteCases.map((input) => urlRow(input, null)),
  ...relativeCases.map(([input, base]) => urlRow(input, base)),
];
const text = `// Generated by tools/url-oracle/generate-table.mjs from Node ${process.version}'s URL and
// URLSearchParams. Do not edit; change the generator and run it again.

constexpr UrlCase url_cases[] = {
${rows.join('\n')}
};

const FormCase form_urlencoded_cases[] = {
${formCases.map(formRow).join('\n')}
};
`;

const output = join(dirname(fileURLToPath(import.meta.url)), '../../tests/unit/url_cases.inc');
writeFileSync(output, text);
console.log(`wrote ${rows.length} URL cases and ${formCases.length} form cases to ${output}`);
