import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { nextFrames, openPage, readStore, sendAgentMessage, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const answers = {
  db_load_all_agents: ok([]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  db_quisk_on: ok('ts-1'),
  is_onboarding_complete: ok(true),
};
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const TS = 32;
const SKIN_TONE_2 = [0xf5, 0xc8, 0xa0];
const DARK_BROWN_HAIR = [0x3d, 0x2b, 0x1f];

// The office canvas's pixels as the page sees them (the plain 2D canvas renderer).
const canvasFacts = (page, region) =>
  page.evaluate(([x, y, w, hgt, skin, hair]) => {
    const canvas = document.querySelector('canvas');
    const ctx = canvas.getContext('2d');
    const all = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    for (let i = 0; i < all.length; i += 4 * 7) colours.add((all[i] << 16) | (all[i + 1] << 8) | all[i + 2]);
    const r = ctx.getImageData(x, y, w, hgt).data;
    const count = (rgb) => {
      let n = 0;
      for (let i = 0; i < r.length; i += 4) if (r[i] === rgb[0] && r[i + 1] === rgb[1] && r[i + 2] === rgb[2]) n++;
      return n;
    };
    const px = (cx, cy) => [...ctx.getImageData(cx, cy, 1, 1).data.slice(0, 3)];
    return {
      width: canvas.width,
      height: canvas.height,
      colours: colours.size,
      skinPixels: count(skin),
      hairPixels: count(hair),
      floor: px(10 * 32, 10 * 32 + 7),
    };
  }, [...region, SKIN_TONE_2, DARK_BROWN_HAIR]);

// The area above a desk's top where its seated figure's head shows.
const headArea = (deskX, deskY) => [deskX * TS, deskY * TS - 32, TS, 32];

// A window in which the office fits at its own size, so canvas pixels are scene pixels.
const openOffice = async (options) => {
  const opened = await openPage(h, options);
  await opened.page.setViewportSize({ width: 1500, height: 720 });
  await until(opened.page, () => document.querySelector('canvas')?.width === 960);
  return opened;
};

describe('the office scene', () => {
  it('draws the floor plan and the agents on shift at their desks, and selects by pressing', async () => {
    const { page, seen } = await openOffice({ host: { answers } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);

    // Engineering's first desk, desk-5, stands at (17, 4).
    let facts = await canvasFacts(page, headArea(17, 4));
    assert.equal(`${facts.width}x${facts.height}`, '960x672');
    assert.ok(facts.colours > 20, `the canvas holds ${facts.colours} colours`);
    assert.deepEqual(facts.floor, [0xaf, 0x94, 0x6a]); // a plank edge of the floor sprite
    assert.equal(facts.skinPixels, 0);
    assert.ok(seen.console.some((m) => m.type === 'info' && m.text === '[OfficeRenderer] canvas renderer, 960x672'));

    await sendAgentMessage(page, 'register', { id: 'ada', name: 'Ada Lovelace', role: 'coder', title: 'Engineer', department: 'engineering' });
    await nextFrames(page);
    assert.equal((await canvasFacts(page, headArea(17, 4))).skinPixels, 0, 'an offline agent is not drawn');

    await sendAgentMessage(page, 'punch', { agentId: 'ada', type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    await nextFrames(page);
    const { agents } = await readStore(page);
    // Given a desk of its department, desk-5, and drawn there: the head shows over it, not over desk-1 at (3, 4).
    assert.deepEqual(agents.map((a) => [a.identity.id, a.status, a.deskId]), [['ada', 'quisked_on', 'desk-5']]);
    // The default look: skin tone 2 and the hair sprite's key colour turned dark brown.
    const drawn = await canvasFacts(page, headArea(17, 4));
    assert.ok(drawn.skinPixels > 20 && drawn.hairPixels > 10, JSON.stringify(drawn));
    assert.equal((await canvasFacts(page, headArea(3, 4))).skinPixels, 0);

    // At work: a speech bubble over the figure and the task's progress bar easing to 40 %.
    await sendAgentMessage(page, 'status_update', {
      agentId: 'ada', status: 'working', currentTask: { taskId: 't-1', title: 'Port the parser', progress: 40 },
    });
    // The bar eases frame by frame: read the bubble once the bar has begun to fill.
    const shown = await until(page, () => {
      const ctx = document.querySelector('canvas').getContext('2d');
      const px = (x, y) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
      const barStart = px(532, 96);
      const text = document.querySelector('[data-scene-text=bubble]')?.textContent;
      return barStart.join() === [0x2d, 0x8b, 0x46].join() && { text, barStart, barEnd: px(587, 96) };
    });
    const bubble = await shown.jsonValue();
    assert.equal(bubble.text, 'Port the parser');
    assert.deepEqual([bubble.barStart, bubble.barEnd], [[0x2d, 0x8b, 0x46], [0xc4, 0xa9, 0x7d]]);

    const box = await page.locator('canvas').boundingBox();
    const click = (x, y) => page.mouse.click(box.x + x, box.y + y);
    const selected = () => page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId);
    const face = [17 * TS + 16, 4 * TS - 12];
    await click(...face);
    assert.equal(await selected(), 'ada');
    await click(...face);
    assert.equal(await selected(), null, 'pressing the selected figure clears the selection');
    await click(...face);
    await click(10 * TS, 10 * TS);
    assert.equal(await selected(), null, 'pressing the floor clears the selection');

    await sendAgentMessage(page, 'punch', { agentId: 'ada', type: 'quisk_off', timestamp: '2026-03-01T17:00:00.000Z' });
    await nextFrames(page);
    assert.equal((await canvasFacts(page, headArea(17, 4))).skinPixels, 0, 'a quisked-off agent leaves its desk');

    assert.deepEqual(seen.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  });

  it('shows each status change, leaving the other figures and the drawn-once floor, chairs and desks as they were', async () => {
    const { page, seen } = await openOffice({ host: { answers } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    // A region's pixels as one text, to tell whether it still looks the same.
    const pixels = ([x, y, w, hgt]) =>
      page.evaluate(([x, y, w, hgt]) => document.querySelector('canvas').getContext('2d').getImageData(x, y, w, hgt).data.join(), [x, y, w, hgt]);
    // The speech bubbles shown over the canvas.
    const bubbles = () => document.querySelectorAll('[data-scene-text=bubble]').length;
    // desk-5's chair cell, and a strip of desk-6's desk top (a desk layer sprite), never covered.
    const chair = [17 * TS, 5 * TS, TS, TS];
    const deskTop = [20 * TS, 4 * TS + 8, 2 * TS, 8];
    const emptyChair = await pixels(chair);
    const desk = await pixels(deskTop);

    for (const [id, name, department] of [['ada', 'Ada', 'engineering'], ['bo', 'Bo', 'marketing']]) {
      await sendAgentMessage(page, 'register', { id, name, role: 'coder', title: 'Engineer', department });
      await sendAgentMessage(page, 'punch', { agentId: id, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    }
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.get('bo')?.status === 'quisked_on');
    await nextFrames(page);
    // Bo's face at desk-1, left of its pulsing status dot.
    const boFace = [3 * TS, 4 * TS - 32, 20, 32];
    const bo = await pixels(boFace);
    assert.ok((await canvasFacts(page, headArea(3, 4))).skinPixels > 20);
    assert.ok((await canvasFacts(page, headArea(17, 4))).skinPixels > 20);
    assert.notEqual(await pixels(chair), emptyChair, 'the chair shows taken');

    const status = (s, currentTask) => sendAgentMessage(page, 'status_update', { agentId: 'ada', status: s, currentTask });
    await status('working', { taskId: 't-1', title: 'Port the parser', progress: 0 });
    await until(page, () => document.querySelectorAll('[data-scene-text=bubble]').length === 1);
    assert.equal(await pixels(boFace), bo, 'the other figure is drawn as it was');

    await status('quisked_on', null);
    // The bubble has gone.
    await until(page, () => document.querySelectorAll('[data-scene-text=bubble]').length === 0);
    assert.equal(await page.evaluate(bubbles), 0);

    await sendAgentMessage(page, 'punch', { agentId: 'ada', type: 'quisk_off', timestamp: '2026-03-01T17:00:00.000Z' });
    await until(page, ([x, y, w, hgt, empty]) =>
      document.querySelector('canvas').getContext('2d').getImageData(x, y, w, hgt).data.join() === empty, [...chair, emptyChair]);
    assert.equal((await canvasFacts(page, headArea(17, 4))).skinPixels, 0, 'a quisked-off agent leaves its desk');
    assert.equal(await pixels(boFace), bo);
    assert.equal(await pixels(deskTop), desk);
    assert.deepEqual(seen.errors, []);
  });

  // A frame of changes draws only where they are, from pieces of the picture and the shapes
  // that reach there; the canvas after a run of them must be the very frame drawn whole.
  it('draws after each change the pixels a whole frame draws', async (t) => {
    const { page, seen } = await openPage(h, { host: { answers }, clock: true });
    await page.setViewportSize({ width: 1500, height: 720 });
    // The clock is the browser context's: the tests after this one run on it too.
    t.after(() => page.clock.resume());
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const run = async (check) => {
      for (let i = 0; i < 2000 && !(await page.evaluate(check)); i++) await page.clock.runFor(16);
    };
    await run(() => window.__fakeHost.listening('agent-message') === 1 && document.querySelector('canvas')?.width === 960);
    // The frames asked for and not yet drawn: the canvas shows the scene as it is when none is.
    await page.evaluate(() => {
      const pending = new Set();
      const ask = window.requestAnimationFrame.bind(window);
      const cancel = window.cancelAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => {
        const id = ask((t) => {
          pending.delete(id);
          callback(t);
        });
        pending.add(id);
        return id;
      };
      window.cancelAnimationFrame = (id) => {
        pending.delete(id);
        cancel(id);
      };
      window.__framesDue = () => pending.size;
      // The pulse and the bob held still, so that a whole frame drawn later shows them as the
      // last frame drawn did; a bar still moves a step a tick.
      const still = performance.now();
      performance.now = () => still;
    });
    const act = (script) =>
      page.evaluate((script) => {
        const s = window.__QUISKON_TEST_HOOKS__.store.getState();
        new Function('s', script)(s);
      }, script);
    // Sixteen agents at neighbouring desks, so that bars, figures and dots lie close together.
    await act(`for (let i = 0; i < 16; i++) {
      s.registerAgent({ id: 'a' + i, name: 'Agent' + i + ' Smith', role: 'coder', title: 'Engineer', department: ['Marketing', 'Engineering', 'Research', 'Operations'][i % 4] }, 'desk-' + (i + 1));
      s.handlePunch({ agentId: 'a' + i, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
      if (i % 3 === 0) s.updateStatus('a' + i, 'working', { taskId: 't' + i, title: 'A task ' + i, progress: 40 });
    }`);
    const changes = [
      ['a bubble and a bar come', `s.updateStatus('a1', 'working', { taskId: 'c1', title: 'Change', progress: 10 })`],
      ['they go', `s.updateStatus('a1', 'quisked_on')`],
      ['a bar moves on', `s.updateStatus('a3', 'working', { taskId: 't3', title: 'A task 3', progress: 90 })`],
      ['a break', `s.updateStatus('a4', 'break')`],
      ['a selection', `s.selectAgent('a5')`],
      ['another selection', `s.selectAgent('a6')`],
      ['two at once', `s.updateStatus('a7', 'working', { taskId: 'c7', title: 'Both', progress: 50 }); s.updateStatus('a8', 'working', { taskId: 'c8', title: 'Both', progress: 0 })`],
      ['a newcomer', `s.registerAgent({ id: 'n', name: 'New Comer', role: 'coder', title: 'Engineer', department: 'Research' }, 'desk-17'); s.handlePunch({ agentId: 'n', type: 'quisk_on', timestamp: '2026-03-01T10:00:00.000Z' })`],
      ['one leaves', `s.handlePunch({ agentId: 'a9', type: 'quisk_off', timestamp: '2026-03-01T10:00:00.000Z' })`],
    ];
    for (const [what, script] of changes) {
      await act(script);
      // Long enough for a moving bar to arrive.
      await page.clock.runFor(20_000);
      await run(() => window.__framesDue() === 0);
      await page.evaluate(() => {
        const canvas = document.querySelector('canvas');
        const ctx = canvas.getContext('2d');
        window.__drawn = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      });
      // Shown smaller and again at its size: every layer is drawn again from its parts, and
      // the frame whole.
      await page.setViewportSize({ width: 1024, height: 700 });
      await run(() => document.querySelector('canvas').width === 480);
      await page.setViewportSize({ width: 1500, height: 720 });
      await run(() => document.querySelector('canvas').width === 960);
      // The thinking dots' height is rounded at the scale shown, at the next tick.
      await page.clock.runFor(200);
      await run(() => window.__framesDue() === 0);
      const differ = await page.evaluate(() => {
        const canvas = document.querySelector('canvas');
        const whole = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const at = [];
        for (let i = 0; i < whole.length; i += 4) {
          if (whole[i] !== window.__drawn[i] || whole[i + 1] !== window.__drawn[i + 1] || whole[i + 2] !== window.__drawn[i + 2]) at.push([(i / 4) % canvas.width, Math.floor(i / 4 / canvas.width)]);
        }
        const xs = at.map((p) => p[0]); const ys = at.map((p) => p[1]);
        return { count: at.length, first: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], c: at.slice(0, 6).map(([x, y]) => [x, y, ...whole.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 3), ...window.__drawn.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 3)]) };
      });
      assert.equal(differ.count, 0, `after ${what}, ${differ.count} pixels differ in ${JSON.stringify(differ)}`);
    }
    assert.deepEqual(seen.errors, []);
  });

  it('draws the web-mode demo office under the strict policy', async () => {
    const { page, seen } = await openOffice({ host: null });
    await nextFrames(page);
    // agent-001 (Marketing, tone-3) is on shift at desk-1; agent-005 (offline) is not drawn.
    const skinAt = (desk, rgb) =>
      page.evaluate(([[x, y], [r, g, b]]) => {
        const ctx = document.querySelector('canvas').getContext('2d');
        const d = ctx.getImageData(x * 32, y * 32 - 32, 32, 32).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === r && d[i + 1] === g && d[i + 2] === b) n++;
        return n;
      }, [desk, rgb]);
    assert.ok((await skinAt([3, 4], [0xd4, 0xa5, 0x74])) > 20);
    assert.equal(await skinAt([6, 4], [0xff, 0xdc, 0xb5]), 0);
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  });

  it('draws the plain shapes of missing sprites, and asks for a missing avatar sprite once', async () => {
    const fail = ['/sprites/heads/head_tone2.png', '/sprites/office/desk.png', '/sprites/office/chair_empty.png'];
    const { page, seen } = await openOffice({ host: { answers }, fail });
    // The shell draws the office once the launch is done; its canvas appears after every
    // sprite load of the first build has settled, so only later builds' requests count.
    await page.waitForSelector('canvas');
    const requested = [];
    page.on('request', (r) => requested.push(new URL(r.url()).pathname));
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    await sendAgentMessage(page, 'register', { id: 'ada', name: 'Ada', role: 'coder', title: 'Engineer', department: 'Engineering' });
    await sendAgentMessage(page, 'punch', { agentId: 'ada', type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    await page.evaluate(() => {
      document.querySelector('canvas').dataset.first = '';
    });
    // Kept while hidden, the office is built again for a layout saved in the meantime.
    await showPage(page, 'Settings');
    await page.getByRole('heading', { name: 'Office Mapmaker' }).waitFor();
    await page.evaluate(() => {
      const s = window.__QUISKON_TEST_HOOKS__.store.getState();
      s.setMapmakerLayout({ ...s.mapmakerLayout });
    });
    await showPage(page, 'Office');
    await page.waitForSelector('canvas:not([data-first])');
    await nextFrames(page);

    const px = (x, y) =>
      page.evaluate(([x, y]) => [...document.querySelector('canvas').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)], [x, y]);
    // desk-5 at (17, 4): the head falls back to a skin circle at (0, -8) of the figure origin
    // (cx, ay) = (560, 133); the desk to a bark rectangle; desk-6's empty chair to a square
    // inset by 6 in its chair cell.
    assert.deepEqual(await px(560 + 6, 133 - 8), SKIN_TONE_2);
    assert.deepEqual(await px(17 * TS + 10, 4 * TS + 3), [0x8b, 0x6f, 0x47]); // the sprite's top is 0xA8865A
    assert.deepEqual(await px(20 * TS + 16, 5 * TS + 16), [0x8b, 0x6f, 0x47]);
    assert.equal(requested.filter((p) => p === '/sprites/heads/head_tone2.png').length, 0, 'the failed path is not asked for again');
    assert.ok(requested.includes('/sprites/office/desk.png'), 'office sprites are asked for at every build');
    assert.deepEqual(seen.errors, []);
  });
});
