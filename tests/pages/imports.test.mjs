// The pages' modules import one another without a circle: the ground
// (runtime.js) imports no view, and no view needs one that needs it back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { circleIn, graphOf, specifiers } from './support/imports.mjs';

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));

test('no module of the pages imports itself through others', () => {
  const graph = graphOf(dist);
  assert.ok(graph.has('runtime.js') && graph.get('app.js').length > 0, 'the graph was read');
  const circle = circleIn(graph);
  assert.equal(circle, null, `the pages' imports close a circle: ${circle?.join(' → ')}`);
});

test('the ground imports no view', () => {
  const views = graphOf(dist)
    .get('runtime.js')
    .filter((target) => target.startsWith('views/'));
  assert.deepEqual(views, []);
});

test('every form of import the pages may write is an edge, and nothing else is', () => {
  const source = [
    'import { a,',
    "  b as c } from './multi.js';",
    'import * as all from "./star.mjs";',
    "import './bare.js';",
    "export { d } from '../up.js';",
    "export * from './again.js';",
    "const late = await import('./late.js');",
    "// import { gone } from './commented.js';",
    "/* import x from './block.js'; */",
    'const words = \'from "./string.js"\';',
    "export function f() { return fetch('https://example.test/x.js'); }",
  ].join('\n');
  assert.deepEqual(specifiers(source).sort(), [
    '../up.js',
    './again.js',
    './bare.js',
    './late.js',
    './multi.js',
    './star.mjs',
  ]);
});

test('a circle is found and named, however long', () => {
  const cases = [
    { graph: { 'a.js': ['b.js'], 'b.js': [] }, circle: null },
    { graph: { 'a.js': ['a.js'] }, circle: ['a.js', 'a.js'] },
    { graph: { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['a.js'] }, circle: ['a.js', 'b.js', 'c.js', 'a.js'] },
    // A diamond is no circle; the circle below it is found from either side.
    { graph: { 'a.js': ['b.js', 'c.js'], 'b.js': ['d.js'], 'c.js': ['d.js'], 'd.js': [] }, circle: null },
    {
      graph: { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['d.js'], 'd.js': ['c.js'] },
      circle: ['c.js', 'd.js', 'c.js'],
    },
  ];
  for (const { graph, circle } of cases) assert.deepEqual(circleIn(new Map(Object.entries(graph))), circle);
});
