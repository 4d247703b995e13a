// Texts read as they are meant: the blanks between parts are in the text itself (a copy or a
// screen reader gets them, not only the eye), a figure never breaks across lines, and an
// article fits its word.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, sendAgentMessage, startHarness, until } from './harness.mjs';
import { agentRow, ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const task = (id, status, tokens_used, duration_ms) => ({
  id, agent_id: 'b1', title: 'Launch post', description: null, status, output: 'Done', output_type: 'text', tokens_used,
  cost_usd: 0.04, duration_ms, started_at: '2026-03-01T10:00:00.000Z', completed_at: null,
});
const answers = {
  db_load_all_agents: ok([agentRow('b1', 'Bea')]), db_load_recent_tasks: ok([task('t1', 'completed', 840, 65000), task('t0', 'in_progress', 0, 0)]),
  db_load_token_ledger: ok([]), is_onboarding_complete: ok(true), vault_list_providers: ok([]),
};
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
// The Timesheet-free chat of Bea, with a completed task's card whose title is long enough to
// push the figures to the panel's edge.
const chatWithCard = async (page) => {
  await page.locator('[data-roster-agent="b1"]').click();
  await until(page, () => window.__fakeHost.listening('agent-message') === 1);
  await sendAgentMessage(page, 'task_result', {
    taskId: 't1', agentId: 'b1', status: 'completed', output: 'Done', outputType: 'text', tokensUsed: 840, cost: 0.04, duration: 65000,
    timestamp: '2026-03-01T10:01:05.000Z', title: 'Launch post for the spring campaign',
  });
  return page.locator('[data-panel="task-complete-card"] > span:last-child > span:last-child');
};

describe('texts as they are read', () => {
  for (const { name, reach, text } of [
    {
      name: "a task board column's heading",
      reach: async (page) => {
        await showPage(page, 'Dashboard');
        await page.locator('[data-dashboard="page"]').getByRole('tab', { name: 'Tasks' }).click();
        return page.locator('[data-dashboard="column-heading"]').first();
      },
      text: 'QUEUED (1)',
    },
    { name: "the task-complete card's detail line", reach: chatWithCard, text: '1m 5s · 840 tokens · Launch post for the spring campaign' },
    {
      name: "a task card's figures",
      reach: async (page) => {
        await page.locator('[data-roster-agent="b1"]').click();
        await page.locator('[data-panel="agent-panel"]').getByRole('tab', { name: 'Tasks' }).click();
        return page.locator('[data-task-id="t1"] [data-panel="task-figures"]');
      },
      text: '1m 5s 840 tokens $0.04',
    },
    {
      name: 'the notice for a missing openai key',
      reach: async (page) => {
        await showPage(page, 'Hire');
        await page.locator('[data-template="email-drafter"]').getByRole('button', { name: 'Hire →' }).click();
        return page.locator('[data-notice-text]');
      },
      text: 'Add an OpenAI API key first (Settings > API Keys)',
    },
  ]) {
    it(`writes ${name} with its blanks`, async () => {
      const { page } = await openPage(h, { host: { answers } });
      await page.locator('[data-roster-agent="b1"]').waitFor();
      const shown = await reach(page);
      await shown.waitFor();
      assert.equal(await shown.textContent(), text);
    });
  }

  it('breaks the task-complete detail only between its parts', async () => {
    const { page } = await openPage(h, { host: { answers } });
    await page.locator('[data-roster-agent="b1"]').waitFor();
    const detail = await chatWithCard(page);
    await detail.waitFor();
    const lines = await detail.evaluate((el) =>
      [...el.children].map((part) => {
        const range = document.createRange();
        range.selectNodeContents(part);
        return [part.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
      }),
    );
    assert.deepEqual(lines.map(([, rects]) => rects), lines.map(() => 1), JSON.stringify(lines));
  });
});
