// Whether two builds of the interface draw the office alike, pixel for pixel: the same agents,
// statuses, selection and moment of the animation (on playwright's clock), at window sizes that
// show the scene shrunk, at its own size and enlarged. Prints each case, how many pixels differ
// and where; exits non-zero when any do. The pulsing status and thinking dots follow the page's
// frame timing, which the clock does not pin down, so they differ between two runs of one build
// as well: run a build against itself for that baseline. A tool for changes to the scene's
// drawing, not a test. PIXELS_OUT=DIR keeps both images of each case.
//
//   node bench/pixels.mjs DIST_A DIST_B
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

const [a, b] = process.argv.slice(2).map((d) => resolve(d));
if (!a || !b) {
  console.error('usage: node bench/pixels.mjs DIST_A DIST_B');
  process.exit(2);
}
process.env.QUISKON_UI_DIST = a;
const { startHarness } = await import('../e2e/harness.mjs');
const { fakeHostInitScript } = await import('../e2e/fakeHost.mjs');
const { startStaticServer } = await import('../e2e/server.mjs');
const { OFFICE_ANSWERS: answers } = await import('../e2e/fixtures.mjs');

const START = Date.parse('2026-03-01T09:00:00.000Z');
const SIZES = [
  [1024, 700],
  [1500, 720],
  [2600, 1600],
];

// The office after a fixed script of changes, as the canvas's RGBA bytes.
const draw = async (harness, url, [width, height]) => {
  const page = await harness.context.newPage();
  // Time stands still but for runFor, in steps of a frame, so every timer and frame falls on
  // the same moments in every case.
  // Installed a minute early: the clock runs until paused, and on a loaded machine pausing at
  // the very moment it was installed at can already lie in the past.
  await page.clock.install({ time: START - 60_000 });
  await page.clock.pauseAt(START);
  await page.addInitScript(fakeHostInitScript, { answers });
  await page.setViewportSize({ width, height });
  await page.goto(`${url}/index.html`);
  const run = async (check) => {
    for (let i = 0; i < 2000 && !(await page.evaluate(check)); i++) await page.clock.runFor(16);
  };
  await run(() => window.__fakeHost.listening('agent-message') === 1);
  await run(() => !!document.querySelector('[data-office-page] canvas'));
  // From here on every case runs through the same moments.
  await page.clock.runFor(START + 32_000 - (await page.evaluate(() => Date.now())));
  await page.evaluate(() => {
    const s = window.__QUISKON_TEST_HOOKS__.store.getState();
    const depts = ['Marketing', 'Engineering', 'Research', 'Operations'];
    for (let i = 0; i < 16; i++) {
      const id = `a${i}`;
      s.registerAgent({ id, name: `Agent${i} Smith`, role: 'coder', title: 'Engineer', department: depts[i % 4] }, `desk-${i + 1}`);
      s.handlePunch({ agentId: id, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
      if (i % 3 === 0) s.updateStatus(id, 'working', { taskId: `t${i}`, title: `A task with a long title ${i}`, progress: 40 });
      if (i % 3 === 2) s.updateStatus(id, 'break');
    }
  });
  await page.clock.runFor(512);
  await page.evaluate(() => {
    const s = window.__QUISKON_TEST_HOOKS__.store.getState();
    s.updateStatus('a3', 'quisked_on');
    s.updateStatus('a4', 'working', { taskId: 'x', title: 'Changed', progress: 0 });
    s.handlePunch({ agentId: 'a5', type: 'quisk_off', timestamp: '2026-03-01T10:00:00.000Z' });
    s.selectAgent('a1');
  });
  await page.clock.runFor(1504);
  const bytes = await page.evaluate(() => {
    const c = document.querySelector('[data-office-page] canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return [c.width, c.height, Array.from(d), c.toDataURL('image/png')];
  });
  await page.close();
  return bytes;
};

const h = await startHarness();
const other = await startStaticServer(b);
const own = h.server.url;
let failed = 0;
try {
  for (const size of SIZES) {
    const [wa, ha, pa, ia] = await draw(h, own, size);
    const [wb, hb, pb, ib] = await draw(h, other.url, size);
    if (process.env.PIXELS_OUT) {
      for (const [tag, img] of [['a', ia], ['b', ib]]) {
        writeFileSync(`${process.env.PIXELS_OUT}/${size.join('x')}-${tag}.png`, Buffer.from(img.split(',')[1], 'base64'));
      }
    }
    let differ = 0;
    const box = [Infinity, Infinity, -1, -1];
    for (let i = 0; i < Math.min(pa.length, pb.length); i += 4) {
      if (pa[i] !== pb[i] || pa[i + 1] !== pb[i + 1] || pa[i + 2] !== pb[i + 2] || pa[i + 3] !== pb[i + 3]) {
        differ++;
        const x = (i / 4) % wa;
        const y = Math.floor(i / 4 / wa);
        box[0] = Math.min(box[0], x);
        box[1] = Math.min(box[1], y);
        box[2] = Math.max(box[2], x);
        box[3] = Math.max(box[3], y);
      }
    }
    if (differ > 0) console.log(`  differing pixels lie within (${box[0]}, ${box[1]})-(${box[2]}, ${box[3]})`);
    const hash = (p) => createHash('sha256').update(Buffer.from(p)).digest('hex').slice(0, 12);
    const same = wa === wb && ha === hb && differ === 0;
    if (!same) failed++;
    console.log(`${size.join('x')}: canvas ${wa}x${ha} / ${wb}x${hb}, ${differ} pixels differ (${hash(pa)} / ${hash(pb)})`);
  }
} finally {
  await other.close();
  await h.close();
}
process.exit(failed === 0 ? 0 : 1);
