// Going back and forth between pages gives back what a page held. The office is built once and
// kept while other pages are shown: its canvas is megabytes of pixels, and a browser that
// collects lazily would keep every one it ever drew. Each wait below answers a boolean, never
// an element, because a handle to an element would keep that element alive.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, staffOffice, startHarness, until } from './harness.mjs';
import { deskRowsLayout, OFFICE_ANSWERS } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ROUND_TRIPS = 100;
const WARM_UP = 20;

// The size of everything on the JS heap except compiled code, after a full collection.
const heapObjects = async (cdp) => {
  await cdp.send('HeapProfiler.collectGarbage');
  const chunks = [];
  const onChunk = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const { snapshot, nodes } = JSON.parse(chunks.join(''));
  const fields = snapshot.meta.node_fields;
  const type = fields.indexOf('type');
  const size = fields.indexOf('self_size');
  const code = snapshot.meta.node_types[0].indexOf('code');
  let total = 0;
  for (let i = 0; i < nodes.length; i += fields.length) if (nodes[i + type] !== code) total += nodes[i + size];
  return total;
};

describe('page memory', () => {
  it(`stays flat over ${ROUND_TRIPS} Office and Dashboard round trips, keeping the one office canvas`, async () => {
    const { page } = await openPage(h, { host: null });
    await page.waitForFunction(() => !!document.querySelector('[data-page-area=Office] canvas'));
    // The office canvas on screen, held weakly so that holding it keeps nothing alive.
    await page.evaluate(() => {
      window.__builds = 0;
      new MutationObserver(() => {
        const c = document.querySelector('[data-office-area] canvas');
        if (c && window.__office?.deref() !== c) {
          window.__office = new WeakRef(c);
          window.__builds += 1;
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const cdp = await page.context().newCDPSession(page);
    const show = async (name, ready) => {
      await page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
      await page.waitForFunction(ready, undefined, { timeout: 60_000 });
    };

    let warm = 0;
    let hiddenShown = 0;
    for (let i = 1; i <= ROUND_TRIPS; i++) {
      await show('Dashboard', () => !!document.querySelector('[data-page-area=Dashboard] .recharts-surface'));
      // Kept, out of sight.
      const hidden = await page.evaluate(() => {
        const c = window.__office?.deref();
        return c !== undefined && c.isConnected && c.getBoundingClientRect().width === 0;
      });
      if (!hidden) hiddenShown += 1;
      await show('Office', () => !!document.querySelector('[data-page-area=Office] [data-office-page] canvas'));
      if (i === WARM_UP) warm = await heapObjects(cdp);
    }
    const grown = (await heapObjects(cdp)) - warm;

    assert.equal(hiddenShown, 0, `the office was not kept out of sight ${hiddenShown} times`);
    const builds = await page.evaluate(() => window.__builds);
    assert.equal(builds, 1, `the office was built ${builds} times`);
    // Flat: what a round trip leaves behind would add up to megabytes over the run.
    assert.ok(grown < 2_000_000, `the heap grew by ${grown} bytes after the warm-up`);
  });
});

const AGENTS = 30;
const CHANGES = 600;
const LAYOUT = deskRowsLayout(AGENTS, 10);

describe('office memory', () => {
  it(`stays flat over ${CHANGES} status changes, each drawn`, async () => {
    const { page, seen } = await openPage(h, { host: { answers: OFFICE_ANSWERS } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    await staffOffice(page, LAYOUT, Array.from({ length: AGENTS }, (_, i) => `Agent ${i}`));
    await page.evaluate((count) => {
      const store = window.__QUISKON_TEST_HOOKS__.store;
      // One agent between working and on shift, each change drawn before the next.
      window.__changes = async (from, n) => {
        for (let i = from; i < from + n; i++) {
          const id = `a${(3 * i + 1) % count}`;
          const st = store.getState();
          if (st.agents.get(id).status === 'working') st.updateStatus(id, 'quisked_on');
          else st.updateStatus(id, 'working', { taskId: `t${i}`, title: `Task ${i % 5}`, progress: 10 });
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }
      };
    }, AGENTS);
    await page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().setCurrentPage('Office'));
    await until(page, (n) => document.querySelectorAll('[data-scene-text=name]').length === n, AGENTS);
    const cdp = await page.context().newCDPSession(page);
    await page.evaluate(() => window.__changes(0, 100));
    const warm = await heapObjects(cdp);
    await page.evaluate((n) => window.__changes(100, n), CHANGES);
    const grown = (await heapObjects(cdp)) - warm;
    // Each figure built and dropped held on to would add up to megabytes over the run.
    assert.ok(grown < 1_000_000, `the heap grew by ${grown} bytes over ${CHANGES} changes`);
    assert.deepEqual(seen.errors, []);
  });
});
