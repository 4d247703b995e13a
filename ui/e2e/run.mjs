// Builds the interface when its output is missing or older than its sources, then runs the
// browser tests. Exits non-zero when the build or any test fails. The output folder is
// QUISKON_UI_DIST (default ui/dist), so a run can test its own build while ui/dist changes.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DIST } from './harness.mjs';

const ui = resolve(fileURLToPath(import.meta.url), '..', '..');
const here = join(ui, 'e2e');

const newest = (path) => {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(st.mtimeMs, ...readdirSync(path).map((n) => newest(join(path, n))));
};

const built = join(DIST, 'index.html');
const sources = ['src', 'public', 'index.html', 'vite.config.ts', 'package-lock.json']
  .map((p) => join(ui, p))
  .filter(existsSync);
if (!existsSync(built) || Math.max(...sources.map(newest)) > statSync(built).mtimeMs) {
  const outDir = DIST === join(ui, 'dist') ? [] : ['--', '--outDir', DIST, '--emptyOutDir'];
  const build = spawnSync('npm', ['run', 'build', ...outDir], { cwd: ui, stdio: 'inherit' });
  if (build.status !== 0) {
    console.log('e2e: 0 passed, 1 failed');
    process.exit(build.status ?? 1);
  }
}

// Each file drives its own browser, which keeps about one core busy: one file per two cores.
const concurrency = Math.max(1, Math.floor(availableParallelism() / 2));
const files = readdirSync(here)
  .filter((n) => n.endsWith('.test.mjs'))
  .map((n) => join(here, n));
const run = spawnSync(
  process.execPath,
  [
    '--test',
    `--test-concurrency=${concurrency}`,
    '--test-reporter=spec',
    '--test-reporter-destination=stdout',
    `--test-reporter=${join(here, 'summary-reporter.mjs')}`,
    '--test-reporter-destination=stdout',
    ...files,
  ],
  { cwd: ui, stdio: 'inherit', env: { ...process.env, QUISKON_UI_DIST: DIST } },
);
process.exit(run.status ?? 1);
