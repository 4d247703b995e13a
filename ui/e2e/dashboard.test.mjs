// The dashboard against the fake host: figures and board from the restored store, and the
// CSV exports through the save dialog.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const agentRow = (id, name, color) => ({
  id, name, role: 'writer', title: `${name} the Writer`, department: 'Marketing', connection_type: 'builtin', endpoint: null,
  system_prompt: null, model: 'claude-x', provider: 'anthropic', daily_token_budget: null, daily_cost_budget: null,
  avatar_config: JSON.stringify({ color }), config_json: null, created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
});
const taskRow = (id, agent_id, status, output, tokens_used, cost_usd, duration_ms, started_at) => ({
  id, agent_id, title: null, description: null, status, output, output_type: 'text', tokens_used, cost_usd, duration_ms, started_at, completed_at: null,
});
// Newest first, as the host answers.
const TASKS = [
  taskRow('t4', 'b2', 'partial', '@SUM(1+1) half done', 100, 0, 1000, '2026-03-02T11:00:00.000Z'),
  taskRow('t3', 'b2', 'failed', 'Rate limited', 1000, 0.2, 2000, '2026-03-02T10:00:00.000Z'),
  taskRow('t2', 'a1', 'in_progress', null, 0, 0, 0, '2026-03-02T09:00:00.000Z'),
  taskRow('t1', 'a1', 'completed', 'Wrote "Intro", part 1', 1200, 0.6, 65000, '2026-03-01T10:00:00.000Z'),
];
const answers = (extra = {}) => ({
  db_load_all_agents: ok([agentRow('a1', 'Zoe', '#2D8B46'), agentRow('b2', 'Bo', '#4A9BD9')]),
  db_load_recent_tasks: ok(TASKS),
  db_load_token_ledger: ok([]),
  is_onboarding_complete: ok(true),
  ...extra,
});

const openDashboard = async (extra) => {
  const opened = await openPage(h, { host: { answers: answers(extra) } });
  await opened.page.locator('[data-roster-agent]').nth(1).waitFor();
  await opened.page.getByRole('button', { name: 'Dashboard', exact: true }).click();
  await opened.page.locator('[data-dashboard="page"]').waitFor();
  return opened;
};
const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent));
const exportItem = async (page, name) => {
  await page.getByRole('button', { name: 'Export CSV ▼' }).click();
  await page.getByRole('menuitem', { name }).click();
};

describe('dashboard figures', () => {
  it('shows the totals and projections of the restored tasks', async () => {
    const { page, seen } = await openDashboard();
    assert.equal(await page.locator('h1').textContent(), 'CEO DASHBOARD');
    assert.deepEqual(await texts(page.locator('[data-dashboard="kpi"]')), ['$0.80Total Spend', '2.3KTotal Tokens', '2Active Agents', '$0.20Avg / Task']);
    assert.deepEqual(await texts(page.getByRole('tab')), ['Charts', 'Agents', 'Tasks']);
    // The charts arrive with their own script.
    await page.locator('[data-dashboard="chart-card"]').nth(3).waitFor();
    assert.deepEqual(await texts(page.locator('[data-dashboard="chart-card"] h3')), [
      'TOKEN SPEND OVER TIME', 'SPEND BY AGENT', 'DISTRIBUTION', 'COST PROJECTIONS',
    ]);
    // Store order, not alphabetical, in both legends.
    assert.deepEqual(await texts(page.locator('.recharts-legend-item-text')), ['Zoe', 'Bo', 'Zoe', 'Bo', 'Actual', 'Projected']);
    // Two days: 0.60 and 0.20, mean 0.40 and spread 0.20.
    assert.deepEqual(await texts(page.locator('[data-dashboard="projection-card"] > div:first-child')), ['NEXT 7 DAYS', 'NEXT 30 DAYS']);
    assert.deepEqual(await texts(page.locator('[data-dashboard="projection-range"]')), ['$1.40 – $4.20', '$6.00 – $18.00']);
    assert.deepEqual(await texts(page.locator('[data-dashboard="projection-avg"]')), ['Avg $0.40/day', 'Avg $0.40/day']);
    assert.deepEqual(await page.locator('[data-dashboard="confidence"]').evaluateAll((els) => els.map((e) => e.dataset.filled)), ['1', '1']);

    // The tooltip lists only the series with a value at the point: the last actual day has both.
    // Hovering a dot: the Actual line's are the first, the Projected line's the second.
    const dots = page.locator('[data-dashboard="chart-card"]').nth(3).locator('.recharts-line-dots');
    const tooltipAt = async (dot, label) => {
      await dot.hover({ force: true });
      await until(page, (l) => document.querySelector('[data-dashboard="chart-tooltip"] div')?.textContent === l, label);
      return page.locator('[data-dashboard="chart-tooltip"] div').allTextContents();
    };
    assert.deepEqual(await tooltipAt(dots.nth(0).locator('circle').nth(0), '03-01'), ['03-01', 'Actual: $0.60']);
    assert.deepEqual(await tooltipAt(dots.nth(0).locator('circle').nth(1), '03-02'), ['03-02', 'Actual: $0.20', 'Projected: $0.20']);
    assert.deepEqual(await tooltipAt(dots.nth(1).locator('circle').last(), '03-09'), ['03-09', 'Projected: $0.40']);

    await page.getByRole('tab', { name: 'Agents' }).click();
    assert.deepEqual(await texts(page.locator('[data-dashboard="agent-card"]')), [
      'ZoeZoe the WriterTasks2Success50.0%Avg Time1m 5sAvg Cost$0.60Tokens1.2K',
      'BoBo the WriterTasks2Success0.0%Avg Time0sAvg Cost$0.00Tokens1.1K',
    ]);
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  });

  it('sorts every task onto the board, and hands on only drops that change a status', async () => {
    const { page, seen } = await openDashboard();
    await page.getByRole('tab', { name: 'Tasks' }).click();
    const column = (status) => page.locator(`[data-dashboard="board-column"][data-status="${status}"]`);
    assert.deepEqual(await texts(page.locator('[data-dashboard="column-heading"]')), ['QUEUED (1)', 'IN PROGRESS (1)', 'COMPLETED (1)', 'FAILED (1)']);
    const cards = async (status) =>
      column(status).locator('[data-dashboard="board-card"]').evaluateAll((els) =>
        els.map((e) => [...e.children].map((c) => c.textContent)),
      );
    assert.deepEqual(await cards('queued'), [['t2', 'Zoe']]);
    assert.deepEqual(await cards('in_progress'), [['@SUM(1+1) half done', 'Bo', '1s']]);
    assert.deepEqual(await cards('completed'), [['Wrote "Intro", part 1', 'Zoe', '1m 5s · $0.60']]);
    assert.deepEqual(await cards('failed'), [['Rate limited', 'Bo', '2s · $0.20']]);
    assert.deepEqual(await page.locator('[data-dashboard="board-card"]').evaluateAll((els) => els.map((e) => e.draggable)), [true, true, false, false]);

    const stored = async () => (await readStore(page)).agents.flatMap((a) => a.taskHistory.map((t) => `${t.taskId}:${t.status}`));
    await page.locator('[data-task-id="t4"]').dragTo(column('completed'));
    await page.locator('[data-task-id="t4"]').dragTo(column('in_progress'));
    assert.deepEqual(await stored(), ['t1:completed', 't2:in_progress', 't3:failed', 't4:partial']);
    // A partial task dropped on Queued is stored in progress; with work done it stays where it was.
    await page.locator('[data-task-id="t4"]').dragTo(column('queued'));
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.get('b2').taskHistory[1].status === 'in_progress');
    assert.deepEqual(await stored(), ['t1:completed', 't2:in_progress', 't3:failed', 't4:in_progress']);
    assert.deepEqual(await cards('in_progress'), [['@SUM(1+1) half done', 'Bo', '1s']]);
    // No work done: still queued after a drop on In Progress.
    await page.locator('[data-task-id="t2"]').dragTo(column('in_progress'));
    assert.deepEqual(await cards('queued'), [['t2', 'Zoe']]);
    assert.equal(await page.locator('[data-drag-over]').count(), 0);

    // Leaving the page drops its tab.
    await page.getByRole('button', { name: 'Office', exact: true }).click();
    await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Charts');
    assert.deepEqual(seen.errors, []);
  });

  it('shows a board of thousands of tasks at once, drawing the cards in view as it scrolls', async () => {
    const many = Array.from({ length: 3000 }, (_, i) =>
      taskRow(`m${i}`, i % 2 ? 'a1' : 'b2', 'completed', `Finished number ${i}`, 10, 0, 1000, new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString()),
    );
    const { page, seen } = await openDashboard({ db_load_recent_tasks: ok(many.reverse()) });
    await page.getByRole('tab', { name: 'Tasks' }).click();
    const column = page.locator('[data-dashboard="board-column"][data-status="completed"]');
    await column.getByText('COMPLETED (3000)').waitFor();
    const drawn = () => column.locator('[data-dashboard="board-card"]').evaluateAll((els) => els.map((e) => e.dataset.taskId));
    const first = await drawn();
    assert.equal(first[0], 'm2999', 'newest first');
    assert.ok(first.length > 3 && first.length < 60, `${first.length} cards drawn`);

    // Each scroll shows the cards that lie there, in view of the column.
    const scrollTo = (fraction) =>
      column.locator('[data-dashboard="column-cards"]').evaluate((el, f) => {
        el.scrollTop = f * (el.scrollHeight - el.clientHeight);
      }, fraction);
    const inView = (id) =>
      until(page, (taskId) => {
        const card = document.querySelector(`[data-dashboard="board-card"][data-task-id="${taskId}"]`);
        const view = card?.closest('[data-dashboard="column-cards"]').getBoundingClientRect();
        const r = card?.getBoundingClientRect();
        return card && r.bottom > view.top && r.top < view.bottom;
      }, id);
    await scrollTo(1);
    await inView('m0');
    assert.equal((await drawn()).at(-1), 'm0', 'the oldest card is last');
    await scrollTo(0.5);
    await until(page, () => {
      const view = document.querySelector('[data-status="completed"] [data-dashboard="column-cards"]').getBoundingClientRect();
      return [...document.querySelectorAll('[data-status="completed"] [data-dashboard="board-card"]')].some((c) => {
        const r = c.getBoundingClientRect();
        const n = Number(c.dataset.taskId.slice(1));
        return r.top >= view.top && r.bottom <= view.bottom && n > 1000 && n < 2000;
      });
    });
    assert.ok((await drawn()).length < 60);
    assert.deepEqual(seen.errors, []);
  });

  it('follows the store: no tasks, then one day of them, is not enough for projections', async () => {
    const { page, seen } = await openPage(h, { host: { answers: { db_load_all_agents: ok([]), is_onboarding_complete: ok(true) } } });
    await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
    const notice = page.locator('[data-dashboard="projection-notice"]');
    assert.deepEqual(await texts(page.locator('[data-dashboard="kpi-value"]')), ['$0.00', '0', '0', '$0.00']);
    assert.equal(await notice.textContent(), 'No task data yet. Assign some tasks to see spend analytics.');
    await page.evaluate(() => {
      const s = window.__QUISKON_TEST_HOOKS__.store.getState();
      s.registerAgent({ id: 'n1', name: 'Nia', role: 'coder', title: 'Coder', department: 'Engineering' }, 'desk-1');
      for (const [taskId, cost] of [['x1', 1.5], ['x2', 0.25]]) {
        s.addTaskResult({ taskId, agentId: 'n1', status: 'completed', output: 'done', outputType: 'text', tokensUsed: 1_250_000, cost, duration: 10, timestamp: '2026-03-05T10:00:00.000Z' });
      }
    });
    assert.equal(await notice.textContent(), 'Not enough data for projections. Need at least 2 days of history.');
    assert.deepEqual(await texts(page.locator('[data-dashboard="kpi-value"]')), ['$1.75', '2.5M', '1', '$0.88']);
    assert.deepEqual(seen.errors, []);
  });
});

describe('CSV export', () => {
  it('writes the exact task history text to the path the save dialog returned', async () => {
    const { page, seen } = await openDashboard({ 'shell.save_dialog': ok('/home/u/reports/tasks.csv') });
    await exportItem(page, 'Task History');
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.write_text_file'));
    assert.deepEqual(await hostCalls(page, 'shell.save_dialog'), [
      { cmd: 'shell.save_dialog', args: { defaultPath: 'quiskon-task-history.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } },
    ]);
    assert.deepEqual(await hostCalls(page, 'shell.write_text_file'), [
      {
        cmd: 'shell.write_text_file',
        args: {
          path: '/home/u/reports/tasks.csv',
          contents: [
            '"Task ID","Agent","Title","Status","Duration (ms)","Tokens","Cost ($)","Output Preview","Timestamp"',
            '"t1","Zoe","Wrote ""Intro"", part 1","completed","65000","1200","0.6000","Wrote ""Intro""  part 1","2026-03-01T10:00:00.000Z"',
            '"t2","Zoe","t2","in_progress","0","0","0.0000","","2026-03-02T09:00:00.000Z"',
            '"t3","Bo","Rate limited","failed","2000","1000","0.2000","Rate limited","2026-03-02T10:00:00.000Z"',
            `"t4","Bo","'@SUM(1+1) half done","partial","1000","100","0.0000","'@SUM(1+1) half done","2026-03-02T11:00:00.000Z"`,
          ].join('\n'),
        },
      },
    ]);
    assert.equal(await page.locator('[data-dashboard="export-menu"]').count(), 0);
    assert.deepEqual(seen.errors, []);
  });

  it('blocks an export that holds a key: no dialog, the menu stays open and says why', async () => {
    const leaky = [taskRow('t9', 'a1', 'completed', 'found sk-abcdefghijABCDEFGHIJKL in .env', 10, 0.1, 10, '2026-03-03T10:00:00.000Z'), ...TASKS];
    const { page, seen } = await openDashboard({ db_load_recent_tasks: ok(leaky), 'shell.save_dialog': ok('/home/u/x.csv') });
    await exportItem(page, 'Token Ledger');
    await page.locator('[data-dashboard="export-menu"]').getByRole('alert').getByText('Export contains what appears to be an API key. Export blocked.').waitFor();
    assert.deepEqual(seen.errors, []);
    assert.equal((await hostCalls(page, 'shell.save_dialog')).length, 0);
    await page.getByRole('menuitem', { name: 'Agent Summary' }).click();
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.write_text_file'));
    assert.deepEqual((await hostCalls(page, 'shell.save_dialog')).map((c) => c.args.defaultPath), ['quiskon-agent-summary.csv']);
    assert.equal((await hostCalls(page, 'shell.write_text_file'))[0].args.contents, [
      '"Agent","Role","Total Tasks","Success Rate (%)","Total Tokens","Total Cost ($)","Avg Duration (ms)"',
      '"Zoe","writer","3","66.7","1210","0.7000","32505"',
      '"Bo","writer","2","0.0","1100","0.2000","0"',
    ].join('\n'));
  });

  it('saves nothing when the dialog is cancelled, and closes the menu on a press outside it', async () => {
    const { page } = await openDashboard({ 'shell.save_dialog': ok(null) });
    let downloads = 0;
    page.on('download', () => (downloads += 1));
    await exportItem(page, 'Agent Summary');
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.save_dialog'));
    await nextFrames(page);
    assert.equal((await hostCalls(page, 'shell.write_text_file')).length, 0);
    assert.equal(downloads, 0);

    await page.getByRole('button', { name: 'Export CSV ▼' }).click();
    assert.equal(await page.getByRole('button', { name: 'Export CSV ▲' }).count(), 1);
    await page.locator('h1').click();
    assert.equal(await page.locator('[data-dashboard="export-menu"]').count(), 0);
  });

  it('falls back to a browser download in web mode', async () => {
    const { page } = await openPage(h);
    await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
    const download = page.waitForEvent('download');
    await exportItem(page, 'Token Ledger');
    const file = await download;
    assert.equal(file.suggestedFilename(), 'quiskon-token-ledger.csv');
    const chunks = [];
    for await (const c of await file.createReadStream()) chunks.push(c);
    const text = Buffer.concat(chunks).toString('utf8');
    assert.equal(text.split('\n')[0], '"Date","Agent","Task","Tokens Used","Cost ($)","Model","Provider"');
    assert.equal(text.split('\n').length, 34);
  });
});
