import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const folder = new URL('../../dist/vessa/', import.meta.url);
const path = (mood) => fileURLToPath(new URL(`${mood}.svg`, folder));

const labels = {
  idle: 'Vessa',
  ready: 'Vessa with the note ready',
  recording: 'Vessa listening to the visit',
  paused: 'Vessa paused',
  sending: 'Vessa sending the recording',
  transcribing: 'Vessa transcribing',
  writing: 'Vessa writing the note',
  copied: 'Vessa winking, note copied',
  oops: 'Vessa worried, something went wrong',
};

// The token colours an image may use (it cannot see the page's tokens), and the cheeks.
const palette = new Set(['#FFC23D', '#2B2722', '#FFFFFF', '#D14A3D', '#FFE9A8', '#388C61', '#DBE8FF', '#F59E72']);

// Read through a real XML parser: an attribute of the root, if it is an SVG root.
function rootAttribute(file, name) {
  return execFileSync(
    'xmllint',
    ['--xpath', `string(/*[local-name()="svg" and namespace-uri()="http://www.w3.org/2000/svg"]/@${name})`, file],
    { encoding: 'utf8' },
  ).replace(/\n$/, '');
}

test('vessa/ holds one drawing per mood and nothing else', () => {
  assert.deepEqual(
    readdirSync(folder).sort(),
    Object.keys(labels)
      .map((m) => `${m}.svg`)
      .sort(),
  );
});

describe('each mood', () => {
  for (const [mood, label] of Object.entries(labels)) {
    test(mood, () => {
      const file = path(mood);
      const parsed = spawnSync('xmllint', ['--noout', file], { encoding: 'utf8' });
      assert.equal(parsed.status, 0, parsed.stderr);
      assert.equal(rootAttribute(file, 'viewBox'), '-12 0 144 128');
      assert.equal(rootAttribute(file, 'role'), 'img');
      assert.equal(rootAttribute(file, 'aria-label'), label);

      const text = readFileSync(file, 'utf8');
      const elements = new Set([...text.matchAll(/<([a-z][\w-]*)/g)].map((m) => m[1]));
      const allowed = new Set(['svg', 'path', 'ellipse', 'circle', ...(mood === 'paused' ? ['text'] : [])]);
      assert.deepEqual(
        [...elements].filter((e) => !allowed.has(e)),
        [],
      );
      const colours = [...text.matchAll(/#[0-9A-Fa-f]{3,8}\b/g)].map((m) => m[0]);
      assert.deepEqual(
        colours.filter((c) => !palette.has(c)),
        [],
      );

      // The view box gives the picture its size: 144 by 128 at one pixel a unit.
      const png = execFileSync('rsvg-convert', ['--format', 'png', file]);
      assert.equal(png.toString('latin1', 1, 4), 'PNG');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [144, 128]);
    });
  }
});

// Only the face and the extras change between moods: the rays and the body are
// the same strokes in every file, and the cheeks sit in every face.
test('every mood draws the same rays, body and cheeks', () => {
  const shared = (mood) => {
    const text = readFileSync(path(mood), 'utf8');
    const paths = [...text.matchAll(/<path [^>]*>/g)].map((m) => m[0]);
    const cheeks = [...text.matchAll(/<ellipse [^>]*#F59E72[^>]*>/g)].map((m) => m[0]);
    return { rays: paths[0], body: paths[1], cheeks };
  };
  const idle = shared('idle');
  assert.equal(idle.rays.match(/M/g).length, 9, 'nine rays');
  assert.equal(idle.cheeks.length, 2);
  for (const mood of Object.keys(labels)) assert.deepEqual(shared(mood), idle, mood);
});
