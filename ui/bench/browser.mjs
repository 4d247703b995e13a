// Browser figures of the interface, each beside a bare React + pixi page (bench/bare) measured
// in the same run: first paint, the office's frame time at 5 / 100 / 300 agents, a status
// change at 100 agents, and the dashboard's Tasks tab at 10k tasks. Headless Debian Chromium,
// as the browser tests drive it. Not a test: it prints figures and asserts nothing.
//
//   node bench/browser.mjs [--dist DIR] [--runs N] [--only paint,frame,change,tasks,phases]
//
// `phases` (not run unless asked) splits a status change's main-thread time into the browser's
// own phases (script, style, layout, paint, layerizing, commit), beside the bare page on demand.
//
// DIR is a built interface (default: QUISKON_UI_DIST, else ui/dist; built when missing).
// Frame costs are main-thread busy time (the browser's own TaskDuration metric), so a frame
// that takes less than the display's interval still shows its cost; a change's cost is given
// as the main thread's CPU time and as its busy time.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const DIST = resolve(arg('--dist', process.env.QUISKON_UI_DIST || join(ui, 'dist')));
const RUNS = Number(arg('--runs', '5'));
const ONLY = arg('--only', 'paint,frame,change,tasks').split(',');
const wanted = (section) => ONLY.includes(section);
// The run's own folder: runs side by side must not empty each other's bare page.
const BARE_DIST = mkdtempSync(join(tmpdir(), 'quiskon-bench-bare-'));
process.env.QUISKON_UI_DIST = DIST;

const { startHarness, openPage, staffOffice, until, nextFrames } = await import('../e2e/harness.mjs');
const { startStaticServer } = await import('../e2e/server.mjs');
const { ok, agentRow, deskRowsLayout, OFFICE_ANSWERS } = await import('../e2e/fixtures.mjs');

const vite = (args) => {
  const r = spawnSync('npx', ['vite', 'build', ...args], { cwd: ui, stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error(`vite build ${args.join(' ')} failed`);
};
if (!existsSync(join(DIST, 'index.html'))) vite(['--outDir', DIST, '--emptyOutDir']);
// The bare page is built with the interface's own packages, without its configuration.
const { build } = await import('vite');
const { default: react } = await import('@vitejs/plugin-react');
await build({
  root: join(here, 'bare'),
  configFile: false,
  logLevel: 'warn',
  plugins: [react()],
  build: { outDir: BARE_DIST, emptyOutDir: true, modulePreload: { polyfill: false } },
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const VIEWPORT = { width: 1920, height: 1080 };

// 300 desks, 20 a row.
const LAYOUT = deskRowsLayout(300, 20);

const metrics = async (cdp) => {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
};

// Main-thread milliseconds per frame over `seconds`, and the frames drawn. The page is brought
// to the front first: a tab behind others gets its display frames seldom, if at all.
const frameCost = async (page, cdp, seconds = 3) => {
  await page.bringToFront();
  await page.evaluate(() => {
    window.__frames = 0;
    const count = () => {
      window.__frames += 1;
      window.__counting = requestAnimationFrame(count);
    };
    window.__counting = requestAnimationFrame(count);
  });
  const before = await metrics(cdp);
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics(cdp);
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__counting);
    return window.__frames;
  });
  return { ms: ((after.TaskDuration - before.TaskDuration) * 1000) / frames, fps: frames / seconds };
};

// Main-thread milliseconds each of `count` changes adds to the frames it lands in: the busy
// time of a run of changes, two frames apart, less that of as many quiet frames. `metric` is
// TaskDuration (time the thread spent in tasks, on the wall clock) or ThreadTime (the thread's
// CPU time): on a loaded machine the wall clock also counts the time the thread waited for a
// core, and varies with the load several times over between identical runs.
const changeCost = async (page, cdp, count = 30, metric = 'ThreadTime') => {
  await page.bringToFront();
  const run = async (withChange) => {
    const before = await metrics(cdp);
    const frames = await page.evaluate(
      async ([n, act]) => {
        let frames = 0;
        for (let i = 0; i < n; i++) {
          if (act) window.__change(i);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          frames += 2;
        }
        return frames;
      },
      [count, withChange],
    );
    const after = await metrics(cdp);
    return ((after[metric] - before[metric]) * 1000) / frames;
  };
  const quiet = await run(false);
  const busy = await run(true);
  return (busy - quiet) * 2;
};

// The browser's phases of a frame by the trace events that time them on the page's main thread
// (thread time); each is counted where it begins, so nested ones are not counted twice.
const PHASES = [
  ['all tasks', 'RunTask'],
  ['script (frame callbacks, the change itself)', 'FireAnimationFrame'],
  ['style', 'UpdateLayoutTree'],
  ['layout', 'Layout'],
  ['pre-paint', 'PrePaint'],
  ['paint', 'Paint'],
  ['layerize', 'Layerize'],
  ['commit to the compositor', 'Commit'],
];

// Thread milliseconds each phase adds per change: a traced run of changes, two frames apart,
// less a traced run of as many quiet frames.
const changePhases = async (page, cdp, count = 60) => {
  await page.bringToFront();
  const traced = async (withChange) => {
    const events = [];
    const collect = (d) => events.push(...d.value);
    cdp.on('Tracing.dataCollected', collect);
    await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
    await page.evaluate(
      async ([n, act]) => {
        for (let i = 0; i < n; i++) {
          if (act) window.__change(i);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        }
      },
      [count, withChange],
    );
    const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', collect);
    // The trace holds every tab's renderer: only the main thread of this page's is counted.
    const url = page.url();
    const pids = new Set(events.flatMap((e) => (e.name === 'TracingStartedInBrowser' ? (e.args?.data?.frames ?? []) : [])).filter((f) => f.url === url).map((f) => f.processId));
    if (pids.size !== 1) throw new Error(`the trace names ${pids.size} renderers for ${url}`);
    const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && pids.has(e.pid)).map((e) => `${e.pid}:${e.tid}`));
    const sums = Object.fromEntries(PHASES.map(([phase]) => [phase, 0]));
    for (const e of events) {
      if (e.ph !== 'X' || !main.has(`${e.pid}:${e.tid}`)) continue;
      for (const [phase, name] of PHASES) if (e.name === name) sums[phase] += (e.tdur ?? e.dur ?? 0) / 1000;
    }
    return sums;
  };
  const quiet = await traced(false);
  const busy = await traced(true);
  return Object.fromEntries(PHASES.map(([phase]) => [phase, (busy[phase] - quiet[phase]) / count]));
};

const h = await startHarness();
const bare = await startStaticServer(BARE_DIST);
const results = [];
const report = (work, now, floor, unit = 'ms') => {
  results.push({ work, now, floor, ratio: now / floor });
  console.log(`${work.padEnd(34)} ${now.toFixed(2).padStart(9)} ${unit}   bare ${floor.toFixed(2).padStart(8)} ${unit}   ${(now / floor).toFixed(2)}×`);
};

const openBare = async () => {
  const page = await h.context.newPage();
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${bare.url}/index.html`);
  await page.waitForFunction(() => window.__bench !== undefined);
  return page;
};
const fcp = (page) =>
  until(page, () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime).then((v) => v.jsonValue());

try {
  // First paint: a new tab each, no request routing, the app with the fake host injected.
  const { fakeHostInitScript } = await import('../e2e/fakeHost.mjs');
  const appPaint = [];
  const barePaint = [];
  for (let i = 0; i < (wanted('paint') ? RUNS : 0); i++) {
    const page = await h.context.newPage();
    await page.addInitScript(fakeHostInitScript, { answers: OFFICE_ANSWERS });
    await page.goto(`${h.server.url}/index.html`);
    appPaint.push(await fcp(page));
    await page.close();
    const b = await openBare();
    barePaint.push(await fcp(b));
    await b.close();
  }
  if (wanted('paint')) report('first contentful paint', median(appPaint), median(barePaint));

  // The office at 5 / 100 / 300 agents.
  const sizes = wanted('frame') ? [5, 100, 300] : wanted('change') || wanted('phases') ? [100] : [];
  for (const n of sizes) {
    const { page } = await openPage(h, { host: { answers: OFFICE_ANSWERS } });
    await page.setViewportSize(VIEWPORT);
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    await staffOffice(page, LAYOUT, Array.from({ length: n }, (_, i) => `Agent${i} Smith`));
    await page.evaluate(
      (count) => {
        const store = window.__QUISKON_TEST_HOOKS__.store;
        const s = store.getState();
        for (let i = 0; i < count; i++) {
          const id = `a${i}`;
          if (i % 3 === 0) s.updateStatus(id, 'working', { taskId: `t${i}`, title: `Task number ${i}`, progress: 40 });
          if (i % 3 === 2) s.updateStatus(id, 'break');
        }
        window.__change = (i) => {
          const k = `a${(3 * i + 1) % count}`;
          const st = store.getState();
          const working = st.agents.get(k).status === 'working';
          st.updateStatus(k, working ? 'quisked_on' : 'working', working ? null : { taskId: `c${i}`, title: `Change ${i}`, progress: 10 });
        };
      },
      n,
    );
    await page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().setCurrentPage('Office'));
    await until(page, () => document.querySelector('[data-office-page] canvas')?.width > 0);
    await nextFrames(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const size = await page.evaluate(() => [document.querySelector('canvas').width, document.querySelector('canvas').height]);

    const openScene = async (onDemand) => {
      const b = await openBare();
      await b.evaluate(([w, hgt, count, lazy]) => window.__bench.scene(w, hgt, count, lazy), [...size, n, onDemand]);
      await b.evaluate(() => (window.__change = (i) => window.__bench.change(i % 5)));
      const bcdp = await b.context().newCDPSession(b);
      await bcdp.send('Performance.enable');
      return { b, bcdp };
    };
    const { b, bcdp } = await openScene(false);

    if (wanted('frame')) {
      const app = await frameCost(page, cdp);
      const floor = await frameCost(b, bcdp);
      report(`frame, ${n} agents (${size.join('x')})`, app.ms, floor.ms);
      console.log(`${''.padEnd(34)} ${app.fps.toFixed(0).padStart(9)} fps  bare ${floor.fps.toFixed(0).padStart(8)} fps`);
    }
    // Two floors: the bare page drawn every frame, whose change adds only its new shapes to a frame it draws
    // anyway; and drawn on demand like the office, whose change pays for the frame it draws.
    if (n === 100 && wanted('change')) {
      const lazy = await openScene(true);
      for (const [metric, what] of [['ThreadTime', 'CPU'], ['TaskDuration', 'wall']]) {
        const appChanges = [];
        const bareChanges = [];
        const lazyChanges = [];
        for (let r = 0; r < RUNS; r++) {
          appChanges.push(await changeCost(page, cdp, 30, metric));
          bareChanges.push(await changeCost(b, bcdp, 30, metric));
          lazyChanges.push(await changeCost(lazy.b, lazy.bcdp, 30, metric));
        }
        report(`status change, 100 agents (${what})`, median(appChanges), Math.max(median(bareChanges), 0.01));
        report(`  beside the bare page on demand`, median(appChanges), Math.max(median(lazyChanges), 0.01));
      }
      await lazy.b.close();
    }
    if (n === 100 && wanted('phases')) {
      const lazy = await openScene(true);
      const office = await changePhases(page, cdp);
      const floor = await changePhases(lazy.b, lazy.bcdp);
      console.log(`status change, 100 agents, by phase (thread ms)   office   bare on demand`);
      for (const [phase] of PHASES) console.log(`  ${phase.padEnd(44)} ${office[phase].toFixed(2).padStart(7)} ${floor[phase].toFixed(2).padStart(8)}`);
      await lazy.b.close();
    }
    await cdp.detach();
    await b.close();
  }

  // The Tasks tab at 10k tasks of 20 agents.
  if (wanted('tasks')) await tasksTab();
} finally {
  await bare.close();
  await h.close();
}

async function tasksTab() {
  const TASKS = 10_000;
  const rows = Array.from({ length: 20 }, (_, i) => agentRow(`g${i}`, `Agent ${i}`));
  const statuses = ['completed', 'failed', 'in_progress', 'pending', 'partial'];
  const tasks = Array.from({ length: TASKS }, (_, i) => ({
    id: `task-${i}`, agent_id: `g${i % 20}`, title: `Task ${i}`, description: null, status: statuses[i % 5],
    output: `Output of task ${i}`, output_type: 'text', tokens_used: 100 + i, cost_usd: 0.01, duration_ms: 1000 + i,
    started_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(), completed_at: null,
  }));
  const { page } = await openPage(h, {
    host: { answers: { ...OFFICE_ANSWERS, db_load_all_agents: ok(rows), db_load_recent_tasks: ok(tasks) } },
  });
  await page.setViewportSize(VIEWPORT);
  await page.locator('[data-roster-agent]').nth(19).waitFor();
  await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
  await page.locator('[data-dashboard="chart-card"]').first().waitFor();
  const showTab = (name) =>
    page.evaluate(async (tab) => {
      const t0 = performance.now();
      [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent === tab).click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, name);
  const appTab = [];
  for (let i = 0; i < RUNS; i++) {
    appTab.push(await showTab('Tasks'));
    if ((await page.locator('[data-dashboard="board-card"]').count()) === 0) throw new Error('no card shown');
    await showTab('Agents');
  }
  const b = await openBare();
  await b.evaluate((n) => window.__bench.loadTasks(n), TASKS);
  const bareTab = [];
  for (let i = 0; i < RUNS; i++) {
    bareTab.push(
      await b.evaluate(async () => {
        const t0 = performance.now();
        window.__bench.showTasks(true);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      }),
    );
    await b.evaluate(() => window.__bench.showTasks(false));
  }
  report(`Tasks tab, ${TASKS} tasks`, median(appTab), median(bareTab));
}
