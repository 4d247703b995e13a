// The whole office is in view at every window size from the smallest up, in whole pixels per
// cell, and a press still lands on the agent drawn under it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, sendAgentMessage, startHarness, until } from './harness.mjs';
import { ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const TS = 32;
// A desk at the right edge of the interior (its left cell at gridWidth - 3), first in layout
// order, so the agent bridge seats the first agent there.
const EDGE = { gridX: 27, gridY: 16 };
const layout = {
  version: 1, gridWidth: 30, gridHeight: 21, tileSize: TS,
  desks: [{ id: 'desk-1', ...EDGE, department: 'Edge' }, { id: 'desk-2', gridX: 3, gridY: 4, department: 'Edge' }],
  zones: [], punchQuisk: { gridX: 14, gridY: 2 }, createdAt: '2026-03-01T00:00:00.000Z', modifiedAt: '2026-03-01T00:00:00.000Z',
};
const answers = {
  db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true),
  load_office_layout: ok(JSON.stringify(layout)), db_quisk_on: ok('ts-1'),
};
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();

describe('the office fits its page area', () => {
  for (const [width, height] of [[1024, 700], [1280, 800], [1920, 1080]]) {
    it(`at ${width}x${height}: all of it in view, whole pixels per cell, presses hit the agent`, async () => {
      const { page } = await openPage(h, { host: { answers } });
      await page.setViewportSize({ width, height });
      await until(page, () => window.__fakeHost.listening('agent-message') === 1);
      await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().mapmakerLayout.desks[0].gridX === 27);
      // Built again, so the scene draws the stored layout.
      await showPage(page, 'Settings');
      await showPage(page, 'Office');
      await sendAgentMessage(page, 'register', { id: 'edge', name: 'Edgar', role: 'coder', title: 'Engineer', department: 'Edge' });
      await sendAgentMessage(page, 'punch', { agentId: 'edge', type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });

      // In view: inside the office area, which lies inside the window.
      await page.waitForFunction(() => {
        const canvas = document.querySelector('[data-office-page] canvas');
        if (!canvas) return false;
        const c = canvas.getBoundingClientRect();
        const a = document.querySelector('[data-office-page] > div').getBoundingClientRect();
        return c.width > 0 && c.left >= a.left && c.top >= a.top && c.right <= a.right && c.bottom <= a.bottom
          && a.right <= window.innerWidth && a.bottom <= window.innerHeight;
      });
      const drawn = await page.evaluate(() => {
        const canvas = document.querySelector('[data-office-page] canvas');
        const r = canvas.getBoundingClientRect();
        return { width: canvas.width, height: canvas.height, cssWidth: r.width, cssHeight: r.height, left: r.left, top: r.top };
      });
      const cell = drawn.width / 30;
      assert.ok(Number.isInteger(cell) && drawn.height === cell * 21, JSON.stringify(drawn));
      assert.deepEqual([drawn.cssWidth, drawn.cssHeight], [drawn.width, drawn.height], 'drawn at its own size, not stretched');

      // The face of the figure at the edge desk: the chair cell is (27, 17).
      const scale = cell / TS;
      const face = [(EDGE.gridX * TS + TS / 2) * scale, ((EDGE.gridY + 1) * TS - TS + 5 - 12) * scale];
      await page.mouse.click(drawn.left + face[0], drawn.top + face[1]);
      await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId === 'edge');
    });
  }
});

describe('a stored layout past what draws', () => {
  for (const [cells, tileSize] of [[200, 256], [200, 32]]) {
    it(`of ${cells} × ${cells} cells at ${tileSize} pixels leaves the default office in place`, async () => {
      const big = { ...layout, gridWidth: cells, gridHeight: cells, tileSize };
      const { page } = await openPage(h, { host: { answers: { ...answers, load_office_layout: ok(JSON.stringify(big)) } } });
      await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'load_office_layout'));
      await page.waitForFunction(() => !!document.querySelector('[data-office-page] canvas'));
      const shown = await page.evaluate(() => {
        const { gridWidth, tileSize } = window.__QUISKON_TEST_HOOKS__.store.getState().mapmakerLayout;
        return [gridWidth, tileSize];
      });
      assert.deepEqual(shown, [30, 32]);
    });
  }
});

describe('department labels', () => {
  it('stay readable under the speech bubble of an agent at the zone front', async () => {
    const { page } = await openPage(h, { host: { answers: { ...answers, load_office_layout: ok(null) } } });
    await page.setViewportSize({ width: 1600, height: 900 });
    await until(page, () => document.querySelector('[data-office-page] canvas')?.width === 960);
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    // MARKETING is written at (96, 96); desk-1 at (3, 4) is its zone's front desk.
    const labelInk = () =>
      page.evaluate(() => {
        // The label's top rows, which the bubble's lower edge reaches and the bobbing thinking
        // dots never do.
        const d = document.querySelector('[data-office-page] canvas').getContext('2d').getImageData(96, 96, 64, 2).data;
        let n = 0;
        // The label's ink, and the dark edges the small pixel font is drawn with.
        for (let i = 0; i < d.length; i += 4) if (d[i] < 0x70 && d[i + 1] < 0x70 && d[i + 2] < 0x60) n++;
        return n;
      });
    const alone = await labelInk();
    await sendAgentMessage(page, 'register', { id: 'm1', name: 'Mia', role: 'writer', title: 'Writer', department: 'Marketing' });
    await sendAgentMessage(page, 'punch', { agentId: 'm1', type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    await sendAgentMessage(page, 'status_update', {
      agentId: 'm1', status: 'working', currentTask: { taskId: 't-1', title: 'A rather long task title', progress: 0 },
    });
    await page.waitForFunction(() => {
      const d = document.querySelector('[data-office-page] canvas').getContext('2d').getImageData(60, 84, 100, 12).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] === 0xf5 && d[i + 1] === 0xec && d[i + 2] === 0xd7) return true;
      return false;
    });
    assert.ok(alone > 5, `the label has ${alone} ink pixels`);
    // Over the light bubble its anti-aliased edges blend lighter; covered, nothing is left.
    const overBubble = await labelInk();
    assert.ok(overBubble >= 0.6 * alone, `${overBubble} of ${alone} ink pixels are left`);
  });
});
