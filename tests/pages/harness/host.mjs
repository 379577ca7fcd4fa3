// Starts the page host (tests/pages/host) of the C++ build and stops it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { readdirSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const repoRoot = path.resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const fixtureFolder = path.join(repoRoot, 'tests/pages/fixtures');
const hostTarget = 'tallowmere-pagehost';

function buildFolder() {
  return path.resolve(process.env.TALLOWMERE_BUILD || path.join(repoRoot, 'build/test'));
}

function newestIn(folder) {
  let newest = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    newest = Math.max(newest, entry.isDirectory() ? newestIn(full) : statSync(full).mtimeMs);
  }
  return newest;
}

// The host embeds dist/ at build time: a host older than the pages would
// test yesterday's pages.
function hostBinary() {
  const build = buildFolder();
  const binary = path.join(build, 'tests/pages/host', hostTarget);
  let built;
  try {
    built = statSync(binary).mtimeMs;
  } catch {
    throw new Error(`no page host at ${binary}: build it with  ninja -C ${build} ${hostTarget}`);
  }
  if (newestIn(path.join(repoRoot, 'dist')) > built)
    throw new Error(`dist/ changed after the page host was built: rebuild it with  ninja -C ${build} ${hostTarget}`);
  return binary;
}

// Resolves to { url, commands, stop() }.
export async function startHost() {
  const child = spawn(hostBinary(), ['--fixtures', fixtureFolder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    new Promise((resolve) => lines.once('line', resolve)),
    exited.then((code) => {
      throw new Error(`the page host ended before it listened (exit ${code})`);
    }),
  ]);
  const { url, commands } = JSON.parse(first);
  return {
    url,
    commands,
    // Closing its input ends it; the kill only covers a host that hangs.
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}
