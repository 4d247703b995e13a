// Texts the interface cuts before it hands them to the host. The fake host refuses what the
// real bridge's JSON reader refuses, so half a surrogate pair loses the whole message here too.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, sendAgentMessage, startHarness, until } from './harness.mjs';
import { agentRow, ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const answers = {
  db_load_all_agents: ok([agentRow('b1', 'Bea')]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  db_quisk_on: ok('ts-1'),
  is_onboarding_complete: ok(true),
  load_agent_config: { err: 'Agent config not found: ext-1' },
  'shell.notification_permission': ok(true),
};

// A task line whose 47th code unit is the first half of an emoji: the title keeps 46.
const LINE = `Write a ${'a'.repeat(38)}😀 launch post for the team`;
const TITLE = `${LINE.slice(0, 46)}…`;
// An output with an emoji across the 50th and across the 100th code unit.
const OUTPUT = `${'A'.repeat(49)}😀${'B'.repeat(48)}😀 and the rest`;

const select = async (page, id) => {
  await page.locator(`[data-roster-agent="${id}"]`).click();
  await page.locator(`[data-panel="agent-panel"][data-agent-id="${id}"]`).waitFor();
};
const sendLine = async (page, line) => {
  await page.locator('[data-panel=chat-input]').fill(line);
  await page.locator('[data-panel=agent-panel]').getByRole('button', { name: 'Send' }).click();
};
const punchOn = (page, agentId) => sendAgentMessage(page, 'punch', { agentId, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });

describe('cuts of texts sent to the host', () => {
  for (const { name, act, reached, expected } of [
    {
      name: 'the title of a task line for an external agent',
      act: async (page) => {
        await sendAgentMessage(page, 'register', { id: 'ext-1', name: 'Echo', role: 'coder', title: 'Agent', department: 'Engineering' });
        await punchOn(page, 'ext-1');
        await select(page, 'ext-1');
        await sendLine(page, LINE);
      },
      reached: async (page) => {
        await until(page, () => window.__fakeHost.emitted.length + window.__fakeHost.refused.length > 0);
        const [sent] = await page.evaluate(() => window.__fakeHost.emitted);
        return sent?.payload.payload.task.title;
      },
      expected: TITLE,
    },
    {
      name: 'the title of a task line for a built-in agent',
      act: async (page) => {
        await punchOn(page, 'b1');
        await select(page, 'b1');
        await sendLine(page, LINE);
      },
      reached: async (page) => {
        await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'execute_task') || window.__fakeHost.refused.length > 0);
        return (await hostCalls(page, 'execute_task'))[0]?.args.taskTitle;
      },
      expected: TITLE,
    },
    {
      name: 'the row title of a built-in result',
      act: (page) => sendResult(page),
      reached: async (page) => {
        await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_save_token_entry') || window.__fakeHost.refused.length > 0);
        return (await hostCalls(page, 'db_save_task'))[0]?.args.task.title;
      },
      expected: `${'A'.repeat(49)}😀${'B'.repeat(48)}`,
    },
    {
      name: 'the notification of a built-in result',
      act: (page) => sendResult(page),
      reached: async (page) => {
        await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.notify') || window.__fakeHost.refused.length > 0);
        return (await hostCalls(page, 'shell.notify'))[0]?.args.body;
      },
      expected: `✅ Bea completed: ${'A'.repeat(49)}`,
    },
  ]) {
    it(`never splits a character in ${name}`, async () => {
      const { page } = await openPage(h, { host: { answers } });
      await page.locator('[data-roster-agent="b1"]').waitFor();
      await until(page, () => window.__fakeHost.listening('agent-message') === 1);
      await act(page);
      const got = await reached(page);
      assert.deepEqual(await page.evaluate(() => window.__fakeHost.refused.map((m) => m.cmd ?? m.event)), []);
      assert.equal(got, expected);
    });
  }
});

const sendResult = (page) =>
  sendAgentMessage(page, 'task_result', {
    taskId: 't-1', agentId: 'b1', status: 'completed', output: OUTPUT, outputType: 'text', tokensUsed: 10, cost: 0.01,
    duration: 1000, timestamp: '2026-03-01T10:00:00.000Z',
  });
