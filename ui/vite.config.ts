/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const PURE_TESTS = [
  'src/office/geom/**/*.test.ts',
  'src/bridge/{messages,taskLike}.test.ts',
  'src/features/dashboard/{board,cardWindow,csv,page,projection,spend,tasks}.test.ts',
  'src/features/hire/{cliHire,draft}.test.ts',
  'src/features/onboarding/steps.test.ts',
  'src/features/panel/{desk,format,roster,taskComplete,workProducts}.test.ts',
  'src/features/shell/update.test.ts',
  'src/features/vault/{forms,pickerSteps}.test.ts',
  'src/host/{rows,sanitise}.test.ts',
  'src/store/{appStore,transitions}.test.ts',
  'src/util/{format,text}.test.ts',
];

// The host serves dist/ from its own origin (quiskon://app/) under a policy without inline
// script or eval, so the build must emit only external module scripts and style sheets.
export default defineConfig({
  base: '/',
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Inlined assets would become data: URLs; fonts must stay files under 'self'.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    // Worker threads start far quicker than a process per file, which counts on two cores.
    pool: 'threads',
    // A backstop for a hang, not a deadline: a loaded two-core machine can take seconds for one test.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // Fake only the timers and the date. Faked hrtime/performance would also move the clock
    // the runner times hooks with (on Node 18 performance.now reads process.hrtime), and a
    // hook that ends on real time after starting on fake time reads as timed out.
    fakeTimers: { toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate', 'Date'] },
    // Tests of pure functions run without a document: setting one up per file costs more than
    // the tests themselves on a small machine. Every other test file gets happy-dom.
    projects: [
      { extends: true, test: { name: 'pure', environment: 'node', include: PURE_TESTS } },
      { extends: true, test: { name: 'dom', environment: 'happy-dom', include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], exclude: PURE_TESTS } },
    ],
  },
});
