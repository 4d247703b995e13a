import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const answers = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true) };
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const CELL = 32;

// The default layout, written out here so that a change of the model shows as a failure.
const desk = (n, gridX, gridY, department) => ({ id: `desk-${n}`, gridX, gridY, department });
const DEFAULT_DESKS = [
  desk(1, 3, 4, 'Marketing'), desk(2, 6, 4, 'Marketing'), desk(3, 3, 7, 'Marketing'), desk(4, 6, 7, 'Marketing'),
  desk(5, 17, 4, 'Engineering'), desk(6, 20, 4, 'Engineering'), desk(7, 17, 7, 'Engineering'), desk(8, 20, 7, 'Engineering'),
  desk(9, 3, 12, 'Research'), desk(10, 6, 12, 'Research'), desk(11, 3, 15, 'Research'), desk(12, 6, 15, 'Research'),
  desk(13, 17, 12, 'Operations'), desk(14, 20, 12, 'Operations'), desk(15, 17, 15, 'Operations'),
];
const zone = (id, label, gridX, gridY, color) => ({ id, label, gridX, gridY, width: 7, height: 6, color });
const DEFAULT_ZONES = [
  zone('zone-marketing', 'Marketing', 2, 3, '#E8A828'), zone('zone-engineering', 'Engineering', 16, 3, '#4A9BD9'),
  zone('zone-research', 'Research', 2, 11, '#6B4FA0'), zone('zone-operations', 'Operations', 16, 11, '#2D8B46'),
];
const layoutText = (desks, zones, modifiedAt, punchQuisk = { gridX: 14, gridY: 2 }) =>
  JSON.stringify({
    version: 1, gridWidth: 30, gridHeight: 21, tileSize: 32, desks, zones, punchQuisk,
    createdAt: '2026-03-01T00:00:00.000Z', modifiedAt,
  });

async function openEditor(host = { answers }) {
  const opened = await openPage(h, { host });
  const { page } = opened;
  await page.setViewportSize({ width: 1800, height: 1400 }); // room for the whole grid beside the panels
  await showPage(page, 'Settings');
  await page.getByRole('heading', { name: 'Office Mapmaker' }).waitFor();
  // The editor is a section far down the settings page: scroll to it as a user would.
  await page.getByRole('heading', { name: 'Office Mapmaker' }).evaluate((e) => e.scrollIntoView({ block: 'start' }));
  const box = await page.locator('[data-mapmaker-grid]').boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, 'the grid is in view');
  const at = (x, y) => [box.x + x * CELL + CELL / 2, box.y + y * CELL + CELL / 2];
  const cell = {
    click: (x, y, button = 'left') => page.mouse.click(...at(x, y), { button }),
    drag: async ([x0, y0], [x1, y1]) => {
      await page.mouse.move(...at(x0, y0));
      await page.mouse.down();
      await page.mouse.move(...at(x1, y1), { steps: 3 });
      await page.mouse.up();
    },
  };
  const text = (t) => page.getByText(t, { exact: true });
  const button = (name) => page.getByRole('button', { name, exact: true });
  return { ...opened, cell, text, button };
}

describe('the office layout editor', () => {
  it('adds and moves a desk by the placement rules and saves the exact document', async () => {
    const { page, seen, cell, text, button } = await openEditor();
    await text('15/30 desks').waitFor();
    await cell.click(4, 4); // a click on desk-1's right cell selects it and moves nothing
    await text('desk-1').waitFor();
    await text('Position: (3, 4)').waitFor();
    await text('Click to select. Drag desks or punch quisk to move. Right-click to delete.').waitFor();

    await button('+ Desk').click();
    await text('Click an empty floor cell to place a new desk.').waitFor();
    await cell.click(4, 4); // over desk-1: refused, the tool stays
    await text('15/30 desks').waitFor();
    await cell.click(10, 10);
    await text('16/30 desks').waitFor();
    await text('desk-16').waitFor();
    await text('Position: (10, 10)').waitFor();
    await text('Click to select. Drag desks or punch quisk to move. Right-click to delete.').waitFor();

    await cell.drag([10, 10], [11, 10]); // onto partly its own cells
    await text('Position: (11, 10)').waitFor();
    await cell.drag([11, 10], [3, 5]); // its chair onto desk-1's chair: refused
    await cell.drag([11, 11], [13, 2]); // pressed on its chair; the footprint would cover the punch quisk
    await cell.drag([11, 10], [27, 18]); // its chair would be in the wall
    await text('Position: (11, 10)').waitFor();
    await page.locator('[data-settings-section=office-mapmaker]').getByRole('combobox').selectOption('Design');

    await cell.drag([14, 2], [14, 12]); // the punch quisk onto the corridor
    await text('Punch Quisk').waitFor();
    await text('Position: (14, 12)').waitFor();
    await cell.drag([14, 12], [3, 4]); // onto a desk: refused
    await text('Position: (14, 12)').waitFor();

    const before = Date.now();
    await button('Save').click();
    await text('Saved!').waitFor();
    const [save] = await hostCalls(page, 'save_office_layout');
    const sent = JSON.parse(save.args.layout);
    assert.match(sent.modifiedAt, ISO);
    assert.ok(Date.parse(sent.modifiedAt) >= before - 1000);
    assert.equal(
      save.args.layout,
      layoutText([...DEFAULT_DESKS, desk(16, 11, 10, 'Design')], DEFAULT_ZONES, sent.modifiedAt, { gridX: 14, gridY: 12 }),
    );
    assert.deepEqual(Object.keys(save.args), ['layout']);
    assert.deepEqual((await readStore(page)).mapmakerLayout, sent);
    await button('Save').waitFor(); // back to idle after 2 s

    // The Office page built again afterwards draws the new desk at (11, 10), in a window where
    // it is shown at its own size.
    await page.setViewportSize({ width: 1500, height: 720 });
    await showPage(page, 'Office');
    await until(page, () => {
      const canvas = document.querySelector('[data-office-page] canvas');
      if (canvas?.width !== 960) return false;
      const d = canvas.getContext('2d').getImageData(11 * 32 + 10, 10 * 32 + 3, 1, 1).data;
      return d[0] === 0xa8 && d[1] === 0x86 && d[2] === 0x5a; // the desk sprite's top
    });
    assert.deepEqual(seen.errors, []);
  });

  it('resets to the default layout, and shows a failed save without changing the store', async () => {
    const { page, cell, text, button } = await openEditor({
      answers: { ...answers, save_office_layout: { err: 'Failed to write office layout: No space left on device (os error 28)' } },
    });
    await cell.click(3, 4, 'right'); // deletes desk-1, the zone under it stays
    await text('14/30 desks').waitFor();
    await button('Save').click();
    await text('Failed to save layout. Please try again.').waitFor();
    assert.equal((await readStore(page)).mapmakerLayout.desks.length, 15);
    await text('14/30 desks').waitFor(); // the working layout keeps its edits
    await text('Failed to save layout. Please try again.').waitFor({ state: 'detached' });

    await cell.click(3, 4, 'right'); // now the zone
    await button('Reset to Default').click();
    await text('15/30 desks').waitFor();
    assert.equal((await hostCalls(page, 'reset_office_layout')).length, 1);
    const { mapmakerLayout } = await readStore(page);
    assert.match(mapmakerLayout.modifiedAt, ISO);
    assert.equal(JSON.stringify(mapmakerLayout), layoutText(DEFAULT_DESKS, DEFAULT_ZONES, mapmakerLayout.modifiedAt));
  });

  it('draws a zone, deletes by tool and right-click, and keeps the last desk', async () => {
    const { page, cell, text, button } = await openEditor();
    await button('+ Zone').click();
    await cell.drag([10, 14], [10, 17]); // one cell wide: no dialog
    assert.equal(await page.getByRole('dialog').count(), 0);
    await cell.drag([12, 17], [10, 14]);
    await page.getByPlaceholder('e.g. Marketing').waitFor();
    assert.ok(await page.getByPlaceholder('e.g. Marketing').evaluate((el) => el === document.activeElement));
    assert.equal(await button('Create').isDisabled(), true);
    await page.getByPlaceholder('e.g. Marketing').fill(' Sales ');
    await page.getByRole('button', { name: 'Sky' }).click();
    await button('Create').click();
    await text('SALES').waitFor();

    // Save to read the document back.
    await button('Save').click();
    await text('Saved!').waitFor();
    const { zones } = JSON.parse((await hostCalls(page, 'save_office_layout'))[0].args.layout);
    assert.match(zones[4].id, /^zone--sales--\d+$/);
    assert.deepEqual({ ...zones[4], id: 'x' }, { id: 'x', label: 'Sales', gridX: 10, gridY: 14, width: 3, height: 4, color: '#4A9BD9' });

    await button('Delete Mode').click();
    await text('Click a desk or zone to remove it.').waitFor();
    for (const [x, y] of [[3, 4], [6, 4], [3, 7], [6, 7], [17, 4], [20, 4], [17, 7], [20, 7], [3, 12], [6, 12], [3, 15], [6, 15], [17, 12], [20, 12]]) {
      await cell.click(x, y);
    }
    await text('1/30 desks').waitFor();
    await cell.click(17, 15); // the last desk stays, by tool and by right-click
    await cell.click(17, 16, 'right');
    await text('1/30 desks').waitFor();
    await cell.click(11, 15); // the new zone
    await button('Select').click();
    await cell.click(11, 15);
    assert.equal(await button('Remove Zone').count(), 0);
  });
});
