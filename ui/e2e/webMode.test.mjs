import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

describe('web mode', () => {
  it('shows the five demo agents with their statuses, desks, totals, tasks, chats and activity', async () => {
    const { page, seen } = await openPage(h, { host: null });
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().activityFeed.length === 5);
    const s = await readStore(page);
    assert.deepEqual(
      s.agents.map((a) => [a.identity.id, a.identity.department, a.deskId, a.status, a.tokensUsedToday, a.costToday, a.taskHistory.length]),
      [
        ['agent-001', 'Marketing', 'desk-1', 'quisked_on', 12400, 0.74, 9],
        ['agent-002', 'Research', 'desk-9', 'working', 38600, 2.32, 7],
        ['agent-003', 'Engineering', 'desk-5', 'break', 9800, 0.59, 7],
        ['agent-004', 'Operations', 'desk-13', 'error', 7400, 0.47, 6],
        ['agent-005', 'Marketing', 'desk-2', 'offline', 0, 0, 4],
      ],
    );
    const [maya, omar] = s.agents;
    assert.ok(Date.now() - Date.parse(maya.quiskedOnAt) >= 2 * 3_600_000 - 60_000);
    assert.deepEqual(omar.currentTask, { taskId: 'task-001', title: 'Literature review on quantum computing', progress: 42 });
    assert.deepEqual(maya.chatHistory.map((c) => [c.id, c.sender, c.message]), [
      ['chat-001', 'agent', "Good morning! I'm ready to write."],
      ['chat-002', 'ceo', 'Can you draft a blog post about AI trends?'],
      ['chat-003', 'agent', "On it! I'll have a draft ready in about 10 minutes."],
    ]);
    assert.deepEqual(s.activityFeed.map((e) => [e.agentId, e.type]), [
      ['agent-001', 'quisk_on'],
      ['agent-002', 'task_start'],
      ['agent-003', 'status_change'],
      ['agent-004', 'error'],
      ['agent-005', 'quisk_off'],
    ]);
    assert.ok(s.activityFeed.every((e) => e.message.startsWith(s.agents.find((a) => a.identity.id === e.agentId).identity.name)));
    const queued = await page.evaluate(() =>
      window.__QUISKON_TEST_HOOKS__.store.getState().getAllTasks().filter((t) => t.status === 'queued').map((t) => t.title),
    );
    assert.deepEqual(queued, ['Write product launch announcement', 'Review pull request #247', 'Generate monthly KPI summary']);
    const info = seen.console.filter((m) => m.type === 'info').map((m) => m.text);
    assert.ok(info.includes('Notifications unavailable (web mode)'), info.join('\n'));
    assert.ok(info.some((t) => t.startsWith('Agent bridge skipped')), info.join('\n'));
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(seen.remote, []);
  });
});
