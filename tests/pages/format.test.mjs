// Every file of the pages and their tests is as the pinned formatter writes
// it (the settings: .prettierrc.json; what it leaves alone: .prettierignore).
// `npm run format` in this folder writes them so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as prettier from 'prettier';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const ignorePath = path.join(repo, '.prettierignore');

function filesUnder(folder) {
  return readdirSync(path.join(repo, folder), { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .filter((file) => !file.split(path.sep).includes('node_modules'));
}

test('the pages and their tests are formatted', async () => {
  const unformatted = [];
  let checked = 0;
  for (const file of [...filesUnder('dist'), ...filesUnder('tests/pages')]) {
    const info = await prettier.getFileInfo(file, { ignorePath });
    if (info.ignored || info.inferredParser === null) continue;
    const options = { ...(await prettier.resolveConfig(file)), filepath: file };
    checked += 1;
    if (!(await prettier.check(readFileSync(file, 'utf8'), options))) unformatted.push(path.relative(repo, file));
  }
  assert.ok(checked > 20, `only ${checked} files were checked`);
  assert.deepEqual(unformatted, [], `not formatted (run prettier --write on them): ${unformatted.join(', ')}`);
});
