// Headless Debian Chromium against the built interface. One browser (on a new, empty
// profile directory that playwright makes and removes) and one server per test file; a
// fresh context per page, so no page sees another's storage.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { fakeHostInitScript, testHooksInitScript } from './fakeHost.mjs';
import { startStaticServer } from './server.mjs';

export const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist');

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

export async function startHarness() {
  const server = await startStaticServer(DIST);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: WAIT_MS,
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page with a fake host (`host` given) or in web mode (`host` null). Collects
// console lines, page errors, policy violations and any request that left loopback. With
// `clock` the page runs on playwright's controllable clock (page.clock.fastForward).
// `fail` lists paths of the page's own files whose requests are refused (missing files).
export async function openPage(harness, { host = null, hooks = true, clock = false, fail = [] } = {}) {
  const context = await harness.browser.newContext();
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  const page = await context.newPage();
  if (clock) await page.clock.install();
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
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (host) await page.addInitScript(fakeHostInitScript, { hooks, ...host });
  else if (hooks) await page.addInitScript(testHooksInitScript);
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
