// The import graph of the pages' modules, read from their source, and the
// first circle in it. Only what the pages write is read: the static forms
// (`import … from`, `import '…'`, `export … from`) and `import('…')` with a
// literal specifier; comments are left out first, so a commented-out import
// is no edge.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const COMMENTS = /\/\*[\s\S]*?\*\/|(^|[^:\\])\/\/.*$/gm;
// An import or export clause holds names, braces, commas, `*` and `as`:
// never a parenthesis, an `=` or a `;`, so a statement cannot reach a
// later line's `from`.
const STATIC = /^\s*(?:import|export)\b[^;=()'"`]*?\bfrom\s*(['"])([^'"]+)\1/gm;
const BARE = /^\s*import\s*(['"])([^'"]+)\1/gm;
const DYNAMIC = /\bimport\s*\(\s*(['"])([^'"]+)\1\s*\)/g;

// The specifiers a module's source imports, in no particular order.
export function specifiers(source) {
  const code = source.replace(COMMENTS, '$1');
  const found = new Set();
  for (const pattern of [STATIC, BARE, DYNAMIC]) for (const match of code.matchAll(pattern)) found.add(match[2]);
  return [...found];
}

const isModule = (name) => name.endsWith('.js') || name.endsWith('.mjs');

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && isModule(entry.name))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

// Every module under `dir` and the modules of that folder it imports,
// as paths relative to the folder. A specifier starting with "/" is read
// from the folder, which the pages are served from; one that names no
// module of the folder (a package, a URL) is no edge.
export function graphOf(dir) {
  const folder = path.resolve(dir);
  const files = modulesUnder(folder);
  const known = new Set(files);
  const relative = (file) => path.relative(folder, file).split(path.sep).join('/');
  const graph = new Map();
  for (const file of files) {
    const targets = specifiers(readFileSync(file, 'utf8'))
      .map((spec) =>
        spec.startsWith('/')
          ? path.join(folder, spec)
          : spec.startsWith('.')
            ? path.resolve(path.dirname(file), spec)
            : null,
      )
      .filter((target) => target !== null && known.has(target));
    graph.set(relative(file), [...new Set(targets.map(relative))].sort());
  }
  return graph;
}

// The first circle found, as the modules on it with the first one again at
// the end (["a.js", "b.js", "a.js"]), or null when there is none.
export function circleIn(graph) {
  const done = new Set();
  const onPath = [];
  const visit = (node) => {
    const at = onPath.indexOf(node);
    if (at >= 0) return [...onPath.slice(at), node];
    if (done.has(node)) return null;
    onPath.push(node);
    for (const next of graph.get(node) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    onPath.pop();
    done.add(node);
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    const circle = visit(node);
    if (circle) return circle;
  }
  return null;
}
