import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { customPropertiesRead, declarations, customPropertiesSet, rawColours, urls } from './support/css.mjs';

const dist = new URL('../../dist/', import.meta.url);
const read = (name) => readFileSync(new URL(name, dist), 'utf8');

test('app.css paints only with tokens', () => {
  assert.deepEqual(rawColours(read('app.css')), []);
});

test('the raw-colour check finds a colour wherever a rule hides one', () => {
  const raw = [
    '.a { color: #fff }',
    '.a { background: #FFC23D; }',
    '.a { border: 1px solid #eee8; }',
    '.a { box-shadow: 0 1px 0 rgb(43 39 34 / 6%); }',
    '.a { color: rgba(0,0,0,.5) }',
    '.a { color: HSL(10 20% 30%) }',
    '.a { color: oklch(70% 0.1 80) }',
    '.a { background: color-mix(in srgb, var(--ink) 7%, white); }',
    '.a { color: White }',
    '.a { outline: 3px solid gold; }',
    '.a { color: CanvasText }',
    '.a { color: light-dark(var(--ink), var(--white)) }',
    '@media (prefers-reduced-motion: reduce) { .a { color: red } }',
    '.a { color: var(--ink) } .b { fill: /* a comment */ #000 }',
  ];
  for (const css of raw) assert.equal(rawColours(css).length, 1, css);

  const clean = [
    '#patient i { background: var(--leaf); }',
    '#nav .item.on, #app { background: var(--glass) }',
    ':root { --tint: color-mix(in srgb, var(--ink) 7%, transparent); }',
    '.a { background: transparent; color: currentColor; }',
    '.a { animation: spin 1s linear infinite; grid-column: 1 / -1 }',
    '.a { border-top-color: var(--ink); }',
    '/* #fff and red in a comment */ .a { color: inherit }',
  ];
  for (const css of clean) assert.deepEqual(rawColours(css), [], css);
});

test('every token app.css reads is set, in tokens.css or by app.css itself', () => {
  const app = read('app.css');
  const set = new Set([...customPropertiesSet(read('tokens.css')), ...customPropertiesSet(app)]);
  const unset = [...customPropertiesRead(app)].filter((name) => !set.has(name));
  assert.deepEqual(unset, []);
});

test('tokens.css sets custom properties and nothing else', () => {
  const plain = declarations(read('tokens.css')).filter(({ property }) => !property.startsWith('--'));
  assert.deepEqual(plain, []);
});

// A missing file is answered with index.html, so a wrong name would fail silently.
test('every file a style sheet points at is in the page folder', () => {
  for (const sheet of ['tokens.css', 'app.css']) {
    for (const target of urls(read(sheet))) assert.ok(existsSync(new URL(target, dist)), `${sheet}: ${target}`);
  }
  assert.deepEqual(urls(read('app.css')), ['nunito.woff2']);
});

const tokens = () =>
  Object.fromEntries(declarations(read('tokens.css')).map(({ property, value }) => [property, value]));

// The colours of the design, as it gives them.
const PALETTE = {
  '--cream': '#FFFBF0',
  '--butter': '#FFE9A8',
  '--butter-line': '#F4E3B5',
  '--ves': '#FFC23D',
  '--ink': '#2B2722',
  '--soft': '#4C463D',
  '--muted': '#7A7266',
  '--line': '#EFE6D0',
  '--white': '#FFFFFF',
  '--leaf': '#388C61',
  '--coral': '#D14A3D',
  '--amber': '#9E6B00',
  '--peach': '#FFDEC9',
  '--mint': '#D6F0DB',
  '--sky': '#DBE8FF',
  '--lilac': '#F1ECFB',
  '--text': '#3B362F',
  '--ves-wash': '#FFF1D6',
  '--coral-wash': '#FDE7E2',
  '--print-paper': '#FFFFFF',
  '--print-ink': '#000000',
};

test('tokens.css keeps the colours of the design', () => {
  const set = tokens();
  for (const [name, value] of Object.entries(PALETTE)) assert.equal(set[name]?.toUpperCase(), value, name);
});

// WCAG 2 relative luminance and contrast ratio of sRGB colours.
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
const luminance = (c) => 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
const ratio = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
// A colour at some opacity over another, as --tint lies over what is behind it.
const over = (top, alpha, under) => top.map((c, i) => c * alpha + under[i] * (1 - alpha));
const hue = ([r, g, b]) => {
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  const h = max === r ? (g - b) / d : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60 + 360) % 360;
};

// Every background each text shade stands on: the page, cards, the washes
// and chips, the butter band and selected rows, and --tint over those.
test("each text shade keeps its colour's hue and reads at 4.5:1 on every background it stands on", () => {
  const set = tokens();
  const c = (name) => rgb(set[name]);
  const tint = (under) => over(c('--ink'), 0.07, under);
  const on = {
    '--amber-text': { 'ves wash (note-ready chip, number flag)': c('--ves-wash') },
    '--coral-text': {
      cream: c('--cream'),
      'white (cards)': c('--white'),
      'ves wash (flagged numbers by the box)': c('--ves-wash'),
      'coral wash (chip)': c('--coral-wash'),
    },
    '--leaf-text': { 'cream (the Signed line)': c('--cream'), 'mint (chip)': c('--mint') },
    '--muted-text': {
      cream: c('--cream'),
      white: c('--white'),
      'butter (band, selected row)': c('--butter'),
      'tint on cream': tint(c('--cream')),
      'tint on white': tint(c('--white')),
      'tint on a selected row': tint(c('--butter')),
    },
  };
  for (const [shade, backgrounds] of Object.entries(on)) {
    const colour = shade.replace('-text', '');
    assert.ok(Math.abs(hue(c(shade)) - hue(c(colour))) < 2, `${shade} has the hue of ${colour}`);
    assert.ok(luminance(c(shade)) < luminance(c(colour)), `${shade} is darker than ${colour}`);
    for (const [where, background] of Object.entries(backgrounds))
      assert.ok(
        ratio(c(shade), background) >= 4.5,
        `${shade} on ${where}: ${ratio(c(shade), background).toFixed(2)}:1`,
      );
  }
  // White words on the record button need the darker coral under them.
  assert.ok(ratio(c('--white'), c('--coral')) < 4.5);
  assert.ok(ratio(c('--white'), c('--coral-text')) >= 4.5);
});

test('words are never painted in the colours kept for fills and marks', () => {
  const fills = /var\(\s*--(amber|coral|leaf|muted)\s*\)/;
  const rules = declarations(read('app.css'));
  assert.deepEqual(
    rules.filter(({ property, value }) => property === 'color' && fills.test(value)),
    [],
  );
  // Nor by a view's own inline style.
  for (const view of readdirSync(new URL('views/', dist)))
    assert.doesNotMatch(read(`views/${view}`), /color:\s*var\(--(amber|coral|leaf|muted)\)/, view);
  assert.ok(
    rules.some(({ property, value }) => property === 'background' && value === 'var(--coral-text)'),
    'the record button, white words on it, is filled with the darker coral',
  );
});
