import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, readStore, sendAgentMessage, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const ok = (value) => ({ ok: value });
const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]) };

const agentRow = (id, name, extra = {}) => ({
  id, name, role: 'writer', title: 'Writer', department: 'Marketing', connection_type: 'builtin',
  endpoint: null, system_prompt: null, model: 'm', provider: 'anthropic', daily_token_budget: null,
  daily_cost_budget: null, avatar_config: null, config_json: null,
  created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', ...extra,
});
const taskRow = (id, agent, started, extra = {}) => ({
  id, agent_id: agent, title: id, description: null, status: 'completed', output: `output of ${id}`,
  output_type: 'text', tokens_used: 100, cost_usd: 0.01, duration_ms: 1000, started_at: started, completed_at: null, ...extra,
});

describe('launch in host mode', () => {
  it('invokes the three hydration loads and restores agents at their desks', async () => {
    const now = new Date().toISOString();
    const answers = {
      db_load_all_agents: ok([
        agentRow('b0000000-0000-4000-8000-000000000000', 'Bea', { avatar_config: '{"color":"#E8A828"}' }),
        agentRow('b0000000-1111-4000-8000-000000000000', 'Bo', { connection_type: 'cli_agent' }),
        agentRow('zz-noun', 'Zed'),
      ]),
      db_load_recent_tasks: ok([
        taskRow('t2', 'b0000000-0000-4000-8000-000000000000', '2026-03-02T00:00:00.000Z'),
        taskRow('orphan', 'gone', '2026-03-01T12:00:00.000Z'),
        taskRow('t1', 'b0000000-0000-4000-8000-000000000000', '2026-03-01T00:00:00.000Z', { output: null, output_type: null }),
      ]),
      db_load_token_ledger: ok([
        { id: 'l1', agent_id: 'b0000000-0000-4000-8000-000000000000', task_id: 't2', model: 'unknown', provider: 'unknown',
          input_tokens: 0, output_tokens: 0, total_tokens: 900, cost_usd: 0.09, timestamp: now },
        { id: 'l0', agent_id: 'b0000000-0000-4000-8000-000000000000', task_id: 't1', model: 'unknown', provider: 'unknown',
          input_tokens: 0, output_tokens: 0, total_tokens: 50, cost_usd: 0.5, timestamp: '2000-01-01T00:00:00.000Z' },
      ]),
    };
    const started = Date.now();
    const { page, seen } = await openPage(h, { host: { answers } });
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.size === 3);

    const loads = (await hostCalls(page)).filter((c) => c.cmd.startsWith('db_load'));
    assert.deepEqual(loads.map((c) => c.cmd), ['db_load_all_agents', 'db_load_recent_tasks', 'db_load_token_ledger']);
    assert.deepEqual(loads[0].args, {});
    assert.deepEqual(loads[1].args, { limit: 500 });
    assert.match(loads[2].args.since, ISO);
    const age = started - Date.parse(loads[2].args.since);
    assert.ok(age > 30 * 86_400_000 - 60_000 && age < 30 * 86_400_000 + 60_000, `since is ${age} ms back`);

    const { agents } = await readStore(page);
    // 0xb0000000 % 15 = 11 -> desk-12; Bo prefers it too and takes the first free desk;
    // Zed's id has no hex digits and takes the next free one.
    assert.deepEqual(
      agents.map((a) => [a.identity.name, a.deskId, a.status, a.connectionType, a.identity.avatar.color]),
      [
        ['Bea', 'desk-12', 'offline', 'builtin', '#E8A828'],
        ['Bo', 'desk-1', 'offline', 'cli_agent', '#2D8B46'],
        ['Zed', 'desk-2', 'offline', 'builtin', '#2D8B46'],
      ],
    );
    assert.deepEqual(agents[0].taskHistory.map((t) => [t.taskId, t.output, t.outputType]), [
      ['t1', '', 'text'],
      ['t2', 'output of t2', 'text'],
    ]);
    assert.deepEqual([agents[0].tokensUsedToday, agents[0].costToday], [900, 0.09]);
    assert.deepEqual(agents[0].identity.capabilities, []);
    assert.deepEqual(seen.errors, []);
  });

  for (const [name, stored, expectDesks] of [
    ['takes a usable stored layout', { version: 1, desks: 3 }, 3],
    ['keeps the default for version 2', { version: 2, desks: 3 }, 15],
    ['keeps the default for text that is not JSON', null, 15],
  ]) {
    it(`${name}`, async () => {
      const layout = stored && {
        version: stored.version, gridWidth: 30, gridHeight: 21, tileSize: 32,
        desks: [1, 2, 3].map((n) => ({ id: `desk-${n}`, gridX: 3 * n, gridY: 4, department: 'Research' })),
        zones: [], punchQuisk: { gridX: 14, gridY: 2 }, createdAt: 'c', modifiedAt: 'm',
      };
      const text = layout ? JSON.stringify(layout) : '{"version":1,';
      const answers = { ...emptyDb, load_office_layout: ok(text), load_default_model: ok(['openai', 'gpt-4o']) };
      const { page, seen } = await openPage(h, { host: { answers } });
      await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().defaultModel !== null);
      await nextFrames(page);
      const s = await readStore(page);
      assert.equal(s.mapmakerLayout.desks.length, expectDesks);
      assert.deepEqual(s.defaultModel, { provider: 'openai', model: 'gpt-4o' });
      assert.deepEqual(seen.console.filter((m) => m.type === 'error'), []);
    });
  }
});

describe('agent messages in host mode', () => {
  const answers = {
    ...emptyDb,
    db_quisk_on: ok('ts-42'),
    'shell.notification_permission': ok(false),
    'shell.request_notification_permission': ok('granted'),
  };
  const ext = {
    id: 'ext-1', name: 'Ext <b>One</b>', role: 'coder', title: 'Bridge Agent', department: 'Engineering',
    avatar: { color: '#4A9BD9' }, capabilities: ['code', 'chat'], createdAt: '2026-03-01T08:00:00.000Z',
  };

  it('change the store, feed and chat and write through with the exact arguments', async () => {
    const { page, seen } = await openPage(h, { host: { answers } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1 && window.__fakeHost.listening('agent-disconnected') === 1);
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.request_notification_permission'));

    await sendAgentMessage(page, 'register', ext);
    await sendAgentMessage(page, 'punch', { agentId: 'ext-1', type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_quisk_on'));
    await nextFrames(page); // the shift's timesheet id, answered at once, is kept by then
    await sendAgentMessage(page, 'status_update', {
      agentId: 'ext-1', status: 'working', currentTask: { taskId: 'task-9', title: 'Port the parser', progress: 40 },
    });
    let { agents } = await readStore(page);
    assert.deepEqual([agents[0].status, agents[0].currentTask, agents[0].quiskedOnAt, agents[0].deskId],
      ['working', { taskId: 'task-9', title: 'Port the parser', progress: 40 }, '2026-03-01T09:00:00.000Z', 'desk-5']);

    await sendAgentMessage(page, 'task_result', {
      taskId: 'task-9', agentId: 'ext-1', status: 'completed', output: 'Parser ported <script>x()</script>',
      outputType: 'markdown', tokensUsed: 1200, cost: 0.05, duration: 65000, timestamp: '2026-03-01T10:00:00.000Z',
    });
    await sendAgentMessage(page, 'chat_response', { agentId: 'ext-1', message: 'Anything else?', timestamp: '2026-03-01T10:01:00.000Z' });
    await sendAgentMessage(page, 'punch', { agentId: 'ext-1', type: 'quisk_off', timestamp: '2026-03-01T11:00:00.000Z' });
    await until(page, () => window.__fakeHost.calls.filter((c) => c.cmd === 'shell.notify').length === 2);

    const calls = await hostCalls(page);
    const args = (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const [agentCall] = args('db_save_agent_config');
    assert.match(agentCall.config.updated_at, ISO);
    assert.deepEqual(agentCall, {
      config: {
        id: 'ext-1', name: 'Ext <b>One</b>', role: 'coder', title: 'Bridge Agent', department: 'Engineering',
        connection_type: 'websocket', avatar_config: '{"color":"#4A9BD9"}', config_json: '{"deskId":"desk-5"}',
        created_at: '2026-03-01T08:00:00.000Z', updated_at: agentCall.config.updated_at,
      },
    });
    assert.deepEqual(args('db_quisk_on'), [{ agentId: 'ext-1' }]);
    const [taskCall] = args('db_save_task');
    assert.match(taskCall.task.completed_at, ISO);
    assert.deepEqual(taskCall, {
      task: {
        id: 'task-9', agent_id: 'ext-1', title: 'Port the parser', status: 'completed',
        output: 'Parser ported <script>x()</script>', output_type: 'markdown', tokens_used: 1200, cost_usd: 0.05,
        duration_ms: 65000, started_at: '2026-03-01T10:00:00.000Z', completed_at: taskCall.task.completed_at,
      },
    });
    const [ledgerCall] = args('db_save_token_entry');
    assert.match(ledgerCall.entry.id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.match(ledgerCall.entry.timestamp, ISO);
    assert.deepEqual(ledgerCall, {
      entry: {
        id: ledgerCall.entry.id, agent_id: 'ext-1', task_id: 'task-9', model: 'unknown', provider: 'unknown',
        input_tokens: 0, output_tokens: 0, total_tokens: 1200, cost_usd: 0.05, timestamp: ledgerCall.entry.timestamp,
      },
    });
    assert.deepEqual(args('db_quisk_off'), [{ timesheetId: 'ts-42', tasks: 1, tokens: 1200, cost: 0.05 }]);
    assert.deepEqual(args('shell.notify'), [
      { title: 'Task Complete', body: '✅ Ext One completed: Parser ported' },
      { title: 'Agent Quisked Off', body: '👋 Ext One quisked off' },
    ]);

    const s = await readStore(page);
    agents = s.agents;
    assert.deepEqual([agents[0].status, agents[0].tokensUsedToday, agents[0].costToday, agents[0].currentTask],
      ['quisked_off', 1200, 0.05, undefined]);
    assert.deepEqual(agents[0].chatHistory.map((c) => [c.sender, c.message]), [
      ['system', '[task-complete:65000:1200:Port the parser]'],
      ['agent', 'Anything else?'],
    ]);
    assert.deepEqual(s.activityFeed.map((e) => [e.type, e.message]), [
      ['quisk_off', 'quisked off'],
      ['chat', 'Anything else?'],
      ['task_complete', 'Task completed: Parser ported <script>x()</script>'],
      ['quisk_on', 'quisked on'],
      ['status_change', 'Ext <b>One</b> registered'],
    ]);
    // Agent text is data: none of it became markup on the page.
    assert.equal(await page.evaluate(() => document.querySelectorAll('b, script:not([src])').length), 0);
    assert.deepEqual(seen.errors, []);
  });

  it('log a payload that is not JSON and apply the next message', async () => {
    const { page, seen } = await openPage(h, { host: { answers } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    await sendAgentMessage(page, 'register', ext);
    await page.evaluate(() => window.__fakeHost.fire('agent-message', '{"type": "status_update", '));
    await page.evaluate(() => window.__fakeHost.fire('agent-message', JSON.stringify({ type: 'status_update', payload: { agentId: 'ext-1', status: 'haunted' } })));
    await sendAgentMessage(page, 'status_update', { agentId: 'ext-1', status: 'blocked' });
    await page.evaluate(() => window.__fakeHost.fire('agent-disconnected', { agent_id: 'ext-1' }));
    const failures = seen.console.filter((m) => m.type === 'error' && m.text.startsWith('Failed to parse agent message:'));
    assert.equal(failures.length, 2);
    const { agents, activityFeed } = await readStore(page);
    assert.equal(agents[0].status, 'offline');
    assert.deepEqual(activityFeed.map((e) => e.message), ['disconnected', 'Ext <b>One</b> registered']);
    assert.deepEqual(seen.errors, []);
  });
});
