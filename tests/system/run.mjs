// The whole-system suite: every tests/system/*.test.mjs, one file at a time (the agent server's and the fake
// Ollama's ports are fixed). Needs the built interface (ui/dist) and the build directory's quiskon-pipe and
// quiskon-bridge-script (QUISKON_BUILD_DIR, default "build"). Ends with "N passed, N failed"; exits non-zero on
// any failure, on a missing part, and on a check that passes while marked as a known fault.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = resolve(fileURLToPath(import.meta.url), '..');
const root = resolve(here, '..', '..');
const buildDir = resolve(root, process.env.QUISKON_BUILD_DIR ?? 'build');

const refuse = (why) => {
  console.log(`system: ${why}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
};

for (const part of [join(root, 'ui', 'dist', 'index.html'), join(buildDir, 'quiskon-pipe'), join(buildDir, 'quiskon-bridge-script')])
  if (!existsSync(part)) refuse(`${part} is missing`);

const script = spawnSync(join(buildDir, 'quiskon-bridge-script'), { encoding: 'utf8' });
if (script.status !== 0 || !script.stdout.includes('__quiskonHost')) refuse('quiskon-bridge-script printed no bridge script');
const work = mkdtempSync(join(tmpdir(), 'quiskon-system-run-'));
const scriptFile = join(work, 'bridge.js');
writeFileSync(scriptFile, script.stdout);

const SUITE_LIMIT_MS = 60 * 60_000;
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((n) => n.endsWith('.test.mjs') && (only.length === 0 || only.some((o) => n.includes(o))))
  .sort()
  .map((n) => join(here, n));
if (files.length === 0) refuse('no scenario files');

const run = spawnSync(
  process.execPath,
  ['--test', '--test-concurrency=1', `--test-reporter=${join(here, 'reporter.mjs')}`, '--test-reporter-destination=stdout', ...files],
  {
    cwd: root,
    stdio: 'inherit',
    env: { ...process.env, QUISKON_BUILD_DIR: buildDir, QUISKON_BRIDGE_SCRIPT_FILE: scriptFile },
    // A backstop far beyond the suite's own limits, for a run that hangs outright.
    timeout: SUITE_LIMIT_MS,
    killSignal: 'SIGKILL',
  },
);
rmSync(work, { recursive: true, force: true });
if (run.error || run.signal) refuse(`the suite did not finish: ${run.error?.message ?? run.signal}`);
process.exit(run.status ?? 1);
