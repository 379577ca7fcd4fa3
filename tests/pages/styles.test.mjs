import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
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
