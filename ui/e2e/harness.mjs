// Headless Debian Chromium against the built interface. One browser (on a new, empty
// profile directory that playwright makes and removes), one context, one tab and one server
// per test file. Each test loads the page afresh in that tab, after the last test's page has
// been left and its scripts, routes, listeners, size, permissions and storage undone, so no
// test sees another's state and no finished page keeps drawing beside the next.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { fakeHostInitScript, testHooksInitScript } from './fakeHost.mjs';
import { startStaticServer } from './server.mjs';

// The built interface under test: QUISKON_UI_DIST, or ui/dist.
export const DIST = resolve(process.env.QUISKON_UI_DIST || resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist'));

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// The limit of every wait (page loads, locators, `until`). Tests wait on what the page shows;
// only a hang reaches this, also on a loaded 2-core machine.
export const WAIT_MS = 120_000;

const VIEWPORT = { width: 1280, height: 720 };
// The page events tests listen to; their listeners end with the test.
const TEST_EVENTS = ['console', 'pageerror', 'request', 'response', 'download', 'dialog'];

export async function startHarness() {
  const server = await startStaticServer(DIST);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: WAIT_MS,
  });
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  return {
    server,
    browser,
    context,
    // The init scripts of the current test, and whether its tab runs on playwright's clock.
    scripts: [],
    clocked: false,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Empties the origin's storage once per test (`test` names it), before the page's scripts run.
function freshStorageInitScript(test) {
  if (sessionStorage.getItem('__e2e_test') === test) return;
  localStorage.clear();
  sessionStorage.clear();
  sessionStorage.setItem('__e2e_test', test);
}

let tests = 0;

// The tab for the next test: the last one, left for about:blank and reset, unless either
// test runs on playwright's clock, which cannot be taken off a tab.
async function nextTab(harness, clock) {
  const [last, ...others] = harness.context.pages();
  for (const p of others) await p.close();
  await harness.context.clearPermissions();
  if (last && !clock && !harness.clocked) {
    for (const type of TEST_EVENTS) last.removeAllListeners(type);
    await last.unrouteAll({ behavior: 'ignoreErrors' });
    await last.goto('about:blank');
    for (const script of harness.scripts.splice(0)) await script.dispose();
    await last.setViewportSize(VIEWPORT);
    await last.mouse.move(0, 0);
    return last;
  }
  await last?.close();
  harness.scripts = [];
  harness.clocked = clock;
  const page = await harness.context.newPage();
  if (clock) await page.clock.install();
  return page;
}

// Opens the page with a fake host (`host` given) or in web mode (`host` null). Collects
// console lines, page errors, policy violations and any request that left loopback. With
// `clock` the page runs on playwright's controllable clock (page.clock.fastForward).
// `fail` lists paths of the page's own files whose requests are refused (missing files).
export async function openPage(harness, { host = null, hooks = true, clock = false, fail = [] } = {}) {
  const page = await nextTab(harness, clock);
  const script = async (fn, arg) => harness.scripts.push(await page.addInitScript(fn, arg));
  await script(freshStorageInitScript, String((tests += 1)));
  const seen = { console: [], errors: [], remote: [] };
  page.on('console', (m) => seen.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  await page.route(
    (url) => !url.href.startsWith(harness.server.url),
    (route) => {
      seen.remote.push(route.request().url());
      return route.abort();
    },
  );
  for (const path of fail) await page.route(`${harness.server.url}${path}`, (route) => route.fulfill({ status: 404 }));
  await script(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (host) await script(fakeHostInitScript, { hooks, ...host });
  else if (hooks) await script(testHooksInitScript);
  await page.goto(`${harness.server.url}/index.html`);
  if (hooks) await page.waitForFunction(() => window.__QUISKON_TEST_HOOKS__?.store !== undefined);
  return { page, seen };
}

// The store's state as plain data (maps become lists in insertion order).
export const readStore = (page) =>
  page.evaluate(() => {
    const s = window.__QUISKON_TEST_HOOKS__.store.getState();
    return {
      agents: [...s.agents.values()],
      activityFeed: s.activityFeed,
      mapmakerLayout: s.mapmakerLayout,
      defaultModel: s.defaultModel,
    };
  });

export const hostCalls = (page, cmd) =>
  page.evaluate((c) => window.__fakeHost.calls.filter((x) => !c || x.cmd === c), cmd);

// Sends one agent message the way the host does: its JSON text as the event payload.
export const sendAgentMessage = (page, type, payload) =>
  page.evaluate(
    ([t, p]) => window.__fakeHost.fire('agent-message', JSON.stringify({ agent_id: 'ext', type: t, payload: p, timestamp: 'ts' })),
    [type, payload],
  );

// Waits until `check` (run in the page) returns something truthy.
export const until = (page, check, arg) => page.waitForFunction(check, arg, { timeout: WAIT_MS });

// Waits for the page to draw two more frames: by then the effects of what the test just did
// have been rendered, so a check that something did not happen can be read.
export const nextFrames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// An office laid out as `layout` with one agent on shift per name, a0 at desk-1, a1 at desk-2, ... Staffed from
// the Settings page, so that the office is built once, with everyone in place, when it is next shown.
export const staffOffice = async (page, layout, names) => {
  await page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().setCurrentPage('Settings'));
  await page.getByRole('heading', { name: 'Office Mapmaker' }).waitFor();
  await page.evaluate(
    ([l, list]) => {
      const s = window.__QUISKON_TEST_HOOKS__.store.getState();
      s.setMapmakerLayout(l);
      list.forEach((name, i) => {
        s.registerAgent({ id: `a${i}`, name, role: 'coder', title: 'Engineer', department: 'Engineering' }, `desk-${i + 1}`);
        s.handlePunch({ agentId: `a${i}`, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
      });
    },
    [layout, names],
  );
};
