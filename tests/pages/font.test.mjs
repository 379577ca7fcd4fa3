import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { codePoints, glyphCount, nameString, parseRanges, readWoff2, variations } from './support/woff2.mjs';

const dist = new URL('../../dist/', import.meta.url);
const file = readFileSync(new URL('nunito.woff2', dist));

// The Latin subset the interface is drawn with; anything else falls through
// to the next fonts of --font.
const latin = parseRanges(`
  U+0020-007E U+00A0-00FF U+0102 U+0131 U+0152-0153 U+02BB-02BC U+02C6 U+02DA U+02DC
  U+0300-0301 U+0303-0304 U+0308-0309 U+0323 U+2009 U+200B U+2013-2014 U+2018-201A
  U+201C-201E U+2022 U+2026 U+2032-2033 U+2039-203A U+2044 U+20AC U+2122 U+2212 U+2215`);

describe('nunito.woff2', () => {
  const tables = readWoff2(file);

  test('is the 39,128-byte Latin subset of Nunito 3.602', () => {
    assert.equal(file.length, 39128);
    assert.equal(nameString(tables, 5), 'Version 3.602');
    assert.equal(glyphCount(tables), 292);
  });

  test('maps exactly the Latin code points (and the usual NULL and CR)', () => {
    const mapped = codePoints(tables);
    assert.deepEqual(
      mapped.filter((c) => c >= 0x20),
      latin,
    );
    assert.deepEqual(
      mapped.filter((c) => c < 0x20),
      [0x00, 0x0d],
    );
  });

  test('varies in weight alone, 200 to 1000, with the named weights 200 to 900', () => {
    const { axes, instances } = variations(tables);
    assert.deepEqual(axes, [{ tag: 'wght', min: 200, default: 200, max: 1000 }]);
    assert.deepEqual(
      instances.map(({ nameId, coordinates }) => [nameString(tables, nameId), ...coordinates]),
      [
        ['ExtraLight', 200],
        ['Light', 300],
        ['Regular', 400],
        ['Medium', 500],
        ['SemiBold', 600],
        ['Bold', 700],
        ['ExtraBold', 800],
        ['Black', 900],
      ],
    );
  });

  test('ships with its own licence beside it', () => {
    const licence = readFileSync(new URL('nunito-OFL.txt', dist), 'utf8');
    assert.ok(licence.startsWith(nameString(tables, 0)), "the licence names the font's own copyright");
    assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1/);
  });
});
