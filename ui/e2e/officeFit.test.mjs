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

// The default office full: every desk taken, the agents at the zones' front desks (right under
// the zones' labels) and a few more working on tasks with long titles.
const DEPARTMENTS = ['Marketing', 'Engineering', 'Research', 'Operations'];
const staffOffice = async (page) => {
  for (let i = 0; i < 15; i++) {
    const id = `a${i}`;
    await sendAgentMessage(page, 'register', { id, name: `Alexandra${i} Smith`, role: 'coder', title: 'Engineer', department: DEPARTMENTS[Math.floor(i / 4)] });
    await sendAgentMessage(page, 'punch', { agentId: id, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    if (i % 4 === 0 || i % 5 === 1) {
      await sendAgentMessage(page, 'status_update', {
        agentId: id, status: 'working', currentTask: { taskId: `t${i}`, title: 'A rather long task title', progress: i % 3 === 0 ? 40 : 0 },
      });
    }
  }
};

describe('the scene texts', () => {
  for (const [width, height] of [[1024, 700], [1280, 800], [1920, 1080]]) {
    // They were drawn at the scene's scale, 2.5 to 5 pixels tall, and a bubble at a zone's
    // front desk covered the zone's label.
    it(`at ${width}x${height}: at least 9 pixels tall, inside the canvas, none under another`, async () => {
      const { page } = await openPage(h, { host: { answers: { ...answers, load_office_layout: ok(null) } } });
      await page.setViewportSize({ width, height });
      await until(page, () => window.__fakeHost.listening('agent-message') === 1);
      await staffOffice(page);
      // 4 labels and the punch quisk's, 15 names, 7 bubbles.
      await until(page, () => document.querySelectorAll('[data-scene-text]').length === 5 + 15 + 7);
      const texts = await page.evaluate(() => {
        const c = document.querySelector('[data-office-page] canvas').getBoundingClientRect();
        return [...document.querySelectorAll('[data-scene-text]')].map((el) => {
          const r = el.getBoundingClientRect();
          return {
            text: el.textContent, kind: el.dataset.sceneText, font: parseFloat(getComputedStyle(el).fontSize),
            box: [r.left, r.top, r.right, r.bottom], inside: r.left >= c.left && r.top >= c.top && r.right <= c.right && r.bottom <= c.bottom,
          };
        });
      });
      assert.deepEqual(texts.filter((t) => t.kind === 'label').map((t) => t.text).sort(), ['ENGINEERING', 'MARKETING', 'OPERATIONS', 'QUISK IN', 'RESEARCH']);
      for (const [i, t] of texts.entries()) {
        assert.ok(t.font >= 9 && t.box[3] - t.box[1] >= 9, `${t.text}: ${t.font} px, ${t.box[3] - t.box[1]} px tall`);
        assert.ok(t.inside, `${t.text} lies outside the canvas`);
        const under = texts.slice(i + 1).find((o) => o.box[0] < t.box[2] && t.box[0] < o.box[2] && o.box[1] < t.box[3] && t.box[1] < o.box[3]);
        assert.equal(under, undefined, `${t.text} and ${under?.text} overlap`);
      }
    });
  }
});
