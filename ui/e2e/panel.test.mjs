// The agent panel, activity feed, chat and tasks tabs against the fake host.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, sendAgentMessage, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ok = (value) => ({ ok: value });
const row = (id, name, connection_type, deskId) => ({
  id, name, role: 'writer', title: 'Staff Writer', department: 'Marketing', connection_type, endpoint: null,
  system_prompt: null, model: 'm', provider: 'anthropic', daily_token_budget: null, daily_cost_budget: null,
  avatar_config: null, config_json: JSON.stringify({ deskId }), created_at: '2026-01-01T00:00:00.000Z',
  updated_at: '2026-01-01T00:00:00.000Z',
});
const ANSWERS = {
  db_load_all_agents: ok([row('b1', 'Bea Builtin', 'builtin', 'desk-13'), row('c1', 'Cli  Coder', 'cli_agent', 'desk-14')]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  db_quisk_on: ok('ts-1'),
  load_agent_config: { err: 'Agent config not found: x' },
};
const ECHO = { id: 'ext-1', name: 'Echo', role: 'coder', title: 'Bridge Agent', department: 'Engineering', createdAt: '2026-03-01T08:00:00.000Z' };

// A page with the two stored agents seated and the bridge listening.
const open = async (answers = ANSWERS) => {
  const opened = await openPage(h, { host: { answers } });
  await opened.page.locator('[data-roster-agent]').nth(1).waitFor();
  await until(opened.page, () => window.__fakeHost.listening('agent-message') === 1);
  return opened;
};
const registerEcho = async (page) => {
  await sendAgentMessage(page, 'register', ECHO);
  await page.locator('[data-roster-agent="ext-1"]').waitFor();
};
const panel = (page) => page.locator('[data-panel="agent-panel"]');
const select = async (page, id) => {
  await page.locator(`[data-roster-agent="${id}"]`).click();
  await page.locator(`[data-panel="agent-panel"][data-agent-id="${id}"]`).waitFor();
};
const quiskOn = async (page) => {
  await panel(page).getByRole('button', { name: 'Quisk On' }).click();
  await panel(page).getByRole('button', { name: 'Quisk Off' }).waitFor();
};
const tab = (page, name) => panel(page).getByRole('tab', { name }).click();
const emitted = (page) => page.evaluate(() => window.__fakeHost.emitted);
const text = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent));

describe('agent panel', () => {
  it('opens for the selected agent, and a second click on its row brings the feed back', async () => {
    const { page, seen } = await open();
    await registerEcho(page);
    assert.deepEqual(await text(page.locator('[data-roster-agent]')), ['Bea Builtin', 'Cli  Coder', 'Echo']);
    assert.equal(await page.locator('[data-panel="activity-feed"] h2').textContent(), 'ACTIVITY');

    await select(page, 'b1');
    // At the desk its row keeps, and drawn there.
    assert.equal(await panel(page).locator('[data-panel="agent-name"]').textContent(), 'Bea Builtin');
    assert.equal(await panel(page).locator('[data-panel="status-chip"]').textContent(), 'offline');
    assert.equal(await panel(page).locator('[data-panel="agent-totals"]').textContent(), '0 tokens$0.00Desk: desk-13');
    assert.match(await page.locator('[data-panel="chat-messages"]').textContent(), /Bea Builtin is offline\. Click "Quisk On" to start\./);
    assert.equal(await page.locator('[data-panel="chat-input"]').getAttribute('placeholder'), 'Quisk on Bea Builtin to chat...');

    await quiskOn(page);
    assert.match(await page.locator('[data-panel="top-bar-figures"]').textContent(), /^Agents: 1\/3\|Working: 0\|0 tokens\|\$0\.00\|\w{3} \d{1,2} \w{3} \d{4}$/);
    await page.locator('[data-roster-agent="b1"]').click();
    await page.locator('[data-panel="activity-feed"]').waitFor();
    assert.deepEqual((await readStore(page)).agents.map((a) => a.status), ['quisked_on', 'offline', 'offline']);
    assert.deepEqual(seen.errors, []);
  });

  it('edits the identity into the store and its row, drops an unsaved edit, and duplicates', async () => {
    const { page } = await open();
    await select(page, 'b1');
    const card = panel(page);
    await card.getByRole('button', { name: 'Edit agent' }).click();
    await card.getByLabel('Name').fill(' Bea Prime ');
    await card.getByLabel('Role').selectOption('coder');
    await card.getByLabel('System Prompt').fill('Be brief');
    await card.getByRole('button', { name: 'Save' }).click();
    assert.equal(await card.locator('[data-panel="agent-name"]').textContent(), ' Bea Prime ');
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_save_agent_config'));
    const [saved] = (await hostCalls(page, 'db_save_agent_config')).map((c) => c.args.config);
    assert.deepEqual(
      [saved.id, saved.name, saved.role, saved.system_prompt, saved.connection_type, saved.config_json],
      ['b1', ' Bea Prime ', 'coder', 'Be brief', 'builtin', '{"deskId":"desk-13"}'],
    );

    await card.getByRole('button', { name: 'Edit agent' }).click();
    await card.getByLabel('Name').fill('Unsaved');
    await select(page, 'c1');
    await select(page, 'b1');
    assert.equal(await card.locator('[data-panel="identity-edit"]').count(), 0);
    assert.equal(await card.locator('[data-panel="agent-name"]').textContent(), ' Bea Prime ');

    await card.getByRole('button', { name: 'Duplicate agent' }).click();
    await until(page, () => window.__fakeHost.calls.filter((c) => c.cmd === 'db_save_agent_config').length === 2);
    const copy = (await hostCalls(page, 'db_save_agent_config'))[1].args.config;
    assert.match(copy.id, UUID);
    assert.deepEqual([copy.name, copy.connection_type], [' Bea Prime  (Copy)', 'builtin']);
    await page.locator(`[data-panel="agent-panel"][data-agent-id="${copy.id}"]`).waitFor();
  });

  it('assigns a task to a built-in agent with execute_task and shows its progress and result', async () => {
    const { page, seen } = await open();
    await select(page, 'b1');
    await quiskOn(page);
    await tab(page, 'Tasks');
    assert.match(await panel(page).textContent(), /No tasks yet\. Assign a task using the form above or type a task in chat\./);
    await panel(page).getByRole('button', { name: '+ New' }).click();
    const form = page.locator('[data-panel="assign-form"]');
    const assign = form.getByRole('button', { name: 'Assign' });
    await form.getByPlaceholder('Enter task title').fill('   ');
    assert.equal(await assign.isDisabled(), true);
    await form.getByPlaceholder('Enter task title').fill('  Launch post ');
    await form.getByPlaceholder('Optional description').fill('About the launch');
    await form.getByLabel('Priority').selectOption('high');
    await assign.click();
    await form.waitFor({ state: 'detached' });

    const [args] = (await hostCalls(page, 'execute_task')).map((c) => c.args);
    assert.deepEqual(Object.keys(args), ['agentId', 'taskId', 'taskTitle', 'taskDescription']);
    assert.match(args.taskId, UUID);
    assert.deepEqual(args, { agentId: 'b1', taskId: args.taskId, taskTitle: 'Launch post', taskDescription: 'About the launch' });
    assert.deepEqual(await hostCalls(page, 'load_agent_config'), []);
    const card = page.locator(`[data-task-id="${args.taskId}"]`);
    assert.equal(await card.locator('[data-panel="task-figures"]').textContent(), '⏳ 0% 0 tokens $0.00');
    assert.equal(await page.locator('[data-panel="task-count"]').textContent(), '1 task');

    await sendAgentMessage(page, 'status_update', { agentId: 'b1', status: 'working', currentTask: { taskId: args.taskId, title: 'Launch post', progress: 40 } });
    await until(page, (id) => document.querySelector(`[data-task-id="${id}"] [data-panel="task-figures"]`)?.textContent.startsWith('⏳ 40%'), args.taskId);

    const output = '<b>Done</b> and shipped <img src=x onerror="window.__pwned=1"> ' + 'x'.repeat(90);
    await sendAgentMessage(page, 'task_result', {
      taskId: args.taskId, agentId: 'b1', status: 'completed', output, outputType: 'text',
      tokensUsed: 1500, cost: 0.04, duration: 65000, timestamp: new Date().toISOString(),
    });
    await until(page, (id) => document.querySelector(`[data-task-id="${id}"] [data-panel="task-status"]`)?.textContent === 'completed', args.taskId);
    assert.equal(await card.locator('[data-panel="task-title"]').textContent(), 'Launch post');
    assert.equal(await card.locator('[data-panel="task-figures"]').textContent(), '1m 5s 1.5K tokens $0.04');
    // The preview is cut before the markup is stripped.
    assert.equal(await card.locator('[data-panel="task-preview"]').textContent(), `Done and shipped  ${'x'.repeat(14)}…`);
    assert.equal(await card.locator('img, b').count(), 0);

    // The chat's task-complete card opens the task, highlighted and expanded, every time.
    for (let round = 0; round < 2; round += 1) {
      await tab(page, 'Chat');
      const done = page.locator('[data-panel="task-complete-card"]');
      assert.equal(await done.textContent(), '✔Task completed1m 5s · 1.5K tokens · Launch post');
      await done.click();
      await card.locator('[data-panel="task-output"]').waitFor();
      assert.equal(await card.getAttribute('data-highlighted'), 'true');
    }
    assert.equal(await card.locator('[data-panel="task-output"]').textContent(), `Done and shipped  ${'x'.repeat(90)}`);
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().highlightedTaskId === null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(seen.errors, []);
  });

  it('assigns a task to an external agent with the agent-command payload', async () => {
    const { page } = await open();
    await registerEcho(page);
    await select(page, 'ext-1');
    await quiskOn(page);
    await tab(page, 'Tasks');
    await panel(page).getByRole('button', { name: '+ New' }).click();
    const form = page.locator('[data-panel="assign-form"]');
    await form.getByPlaceholder('Enter task title').fill('Port the parser');
    await form.getByLabel('Output Format').selectOption('json');
    await form.getByRole('button', { name: 'Assign' }).click();
    await form.waitFor({ state: 'detached' });

    const [command] = await emitted(page);
    assert.equal(command.event, 'agent-command');
    assert.match(command.payload.payload.task.id, UUID);
    assert.deepEqual(command.payload, {
      agent_id: 'ext-1',
      payload: {
        type: 'assign_task',
        agentId: 'ext-1',
        task: { id: command.payload.payload.task.id, title: 'Port the parser', description: '', priority: 'medium', outputFormat: 'json' },
      },
    });
    assert.deepEqual((await hostCalls(page, 'load_agent_config')).map((c) => c.args), [{ agentId: 'ext-1' }]);
    assert.deepEqual(await hostCalls(page, 'execute_task'), []);
    await page.locator(`[data-task-id="${command.payload.payload.task.id}"]`).waitFor();
  });

  it('chats with an external agent and shows its answer only as text', async () => {
    const { page, seen } = await open();
    await registerEcho(page);
    await select(page, 'ext-1');
    await quiskOn(page);
    const input = page.locator('[data-panel="chat-input"]');
    await input.fill('  hello there  ');
    await input.press('Enter');
    await until(page, () => window.__fakeHost.emitted.length === 1);
    assert.equal(await input.inputValue(), '');
    assert.deepEqual(await emitted(page), [
      { event: 'agent-command', payload: { agent_id: 'ext-1', payload: { type: 'chat', agentId: 'ext-1', message: 'hello there', expectResponse: true } } },
    ]);

    const reply = '<script>window.__pwned=1</script><b>Hi</b> & <i>you</i>: is 1 < 2?';
    await sendAgentMessage(page, 'chat_response', { agentId: 'ext-1', message: reply, timestamp: new Date().toISOString() });
    const agentBubble = page.locator('[data-chat-sender="agent"] [data-panel="chat-bubble"]');
    await agentBubble.waitFor();
    assert.equal(await agentBubble.textContent(), 'Hi & you: is 1 < 2?');
    assert.equal(await agentBubble.evaluate((e) => e.children.length), 0);
    assert.deepEqual(await text(page.locator('[data-chat-sender="ceo"] [data-panel="chat-bubble"]')), ['hello there']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // A task-like line goes out as a task and says so.
    await input.fill('Review the parser changes');
    await panel(page).getByRole('button', { name: 'Send' }).click();
    await until(page, () => window.__fakeHost.emitted.length === 2);
    assert.equal((await emitted(page))[1].payload.payload.type, 'assign_task');
    await page.locator('[data-chat-sender="system"]', { hasText: 'Task assigned: Review the parser changes' }).waitFor();
    assert.deepEqual(seen.errors, []);
  });

  it('shows a failed execute_task in the chat, keeps the line, and records no task', async () => {
    const { page, seen } = await open({ ...ANSWERS, execute_task: { err: 'Agent config not found: b1' } });
    await select(page, 'b1');
    await quiskOn(page);
    const input = page.locator('[data-panel="chat-input"]');
    await input.fill('Write the report');
    await input.press('Enter');
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'execute_task'));
    await panel(page).getByRole('alert').getByText('Agent config not found: b1').waitFor();
    assert.deepEqual(seen.errors, []);
    assert.equal(await input.inputValue(), 'Write the report');
    const [bea] = (await readStore(page)).agents;
    assert.deepEqual(bea.taskHistory, []);
    assert.deepEqual(bea.chatHistory.map((m) => m.sender), ['system', 'ceo']);
  });
});

describe('activity feed', () => {
  it('shows agent events newest first and opens the agent on the fitting tab', async () => {
    const { page } = await open();
    await registerEcho(page);
    await sendAgentMessage(page, 'punch', { agentId: 'ext-1', type: 'quisk_on', timestamp: new Date().toISOString() });
    await sendAgentMessage(page, 'task_result', {
      taskId: 't-9', agentId: 'ext-1', status: 'failed', output: 'Provider error 500', outputType: 'text',
      tokensUsed: 0, cost: 0, duration: 1000, timestamp: new Date().toISOString(),
    });
    await sendAgentMessage(page, 'chat_response', { agentId: 'ext-1', message: 'Sorry about that', timestamp: new Date().toISOString() });
    const entries = page.locator('[data-panel="activity-feed"] [role="button"]');
    await until(page, () => document.querySelectorAll('[data-panel="activity-feed"] [role="button"]').length === 4);
    assert.deepEqual(await text(entries), [
      '💬Echo Sorry about thatjust now',
      '❌Echo Task failed: Provider error 500just now',
      '🟢Echo quisked onjust now',
      // The name used to be said twice: in bold, then at the start of the message.
      '🔄Echo registeredjust now',
    ]);

    await page.locator('[data-activity-type="task_fail"]').click();
    await page.locator('[data-panel="tasks-tab"]').waitFor();
    assert.equal(await panel(page).getByRole('tab', { name: 'Tasks' }).getAttribute('aria-selected'), 'true');

    await page.locator('[data-roster-agent="ext-1"]').click();
    await page.locator('[data-activity-type="chat"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-panel="chat-tab"]').waitFor();
  });
});

describe('command-line agent', () => {
  it('starts its workspace watcher, lists work products, and quisk off closes the shift and stops the runner', async () => {
    const { page } = await open();
    await select(page, 'c1');
    await tab(page, 'Tasks');
    assert.deepEqual(await hostCalls(page, 'start_workspace_watcher'), []);
    await quiskOn(page);
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'start_workspace_watcher'));
    assert.deepEqual((await hostCalls(page, 'start_workspace_watcher')).map((c) => c.args), [
      { agentId: 'c1', workspacePath: '~/.quiskon/agents/cli-coder/workspace' },
    ]);

    const file = (filePath, fileSize, agentId = 'c1') => ({
      agentId, filePath, fileName: filePath.split('/').pop(), fileSize, modifiedAt: new Date().toISOString(), eventType: 'created',
    });
    await page.evaluate((events) => events.forEach((e) => window.__fakeHost.fire('workspace-file-changed', e)), [
      file('/w/notes.md', 10),
      file('/w/main.py', 2048),
      file('/w/notes.md', 1_048_576),
      file('/w/other.txt', 1, 'b1'),
    ]);
    const rows = page.locator('[data-panel="work-product"]');
    await until(page, () => document.querySelectorAll('[data-panel="work-product"]').length === 2);
    assert.deepEqual(await text(rows), ['🐍main.py2.0 KBjust now', '📖notes.md1.0 MBjust now']);
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.title)), ['/w/main.py', '/w/notes.md']);

    await panel(page).getByRole('button', { name: 'Quisk Off' }).click();
    await panel(page).getByRole('button', { name: 'Quisk On' }).waitFor();
    assert.deepEqual((await hostCalls(page, 'db_quisk_off')).map((c) => c.args), [{ timesheetId: 'ts-1', tasks: 0, tokens: 0, cost: 0 }]);
    assert.deepEqual((await hostCalls(page, 'stop_managed_agent')).map((c) => c.args), [{ agentSlug: 'cli-coder' }]);
  });
});

describe('web mode', () => {
  it('lists the demo agents by status and sums their day in the top bar', async () => {
    const { page, seen } = await openPage(h, { host: null });
    await until(page, () => document.querySelectorAll('[data-roster-agent]').length === 5);
    assert.deepEqual(await page.locator('[data-roster-agent]').evaluateAll((els) => els.map((e) => e.dataset.rosterAgent)),
      ['agent-002', 'agent-001', 'agent-003', 'agent-004', 'agent-005']);
    assert.match(await page.locator('[data-panel="top-bar-figures"]').textContent(), /^Agents: 4\/5\|Working: 1\|68\.2K tokens\|\$4\.12\|/);
    await select(page, 'agent-001');
    await tab(page, 'Timesheet');
    const sheet = await page.locator('[data-panel="timesheet"]').textContent();
    assert.match(sheet, /⏱️ Time Active2h 0m/);
    assert.match(sheet, /📝 Tasks Completed8❌ Tasks Failed0📊 Tokens Used12\.4K💰 Spend\$0\.74/);
    assert.deepEqual(seen.errors, []);
  });
});

describe('roster', () => {
  const ids = (page) => page.locator('[data-roster-agent]').evaluateAll((els) => els.map((e) => e.dataset.rosterAgent).join(' '));
  const order = (page, list) => until(page, (l) => [...document.querySelectorAll('[data-roster-agent]')].map((e) => e.dataset.rosterAgent).join(' ') === l, list);
  const setStatus = (page, id, status) =>
    page.evaluate(([i, s]) => window.__QUISKON_TEST_HOOKS__.store.getState().updateStatus(i, s), [id, status]);
  const focused = (page) => page.evaluate(() => document.activeElement?.dataset.rosterAgent);
  // The roster's running pulses by agent, starred when started since the last marking.
  const pulses = (page, mark = false) =>
    page.evaluate((m) => {
      const rows = document.getAnimations().filter((a) => a.effect?.target?.closest('[data-roster-agent]'));
      const seen = rows.map((a) => `${a.effect.target.closest('[data-roster-agent]').dataset.rosterAgent}${a.__marked ? '' : '*'}`).sort();
      if (m) rows.forEach((a) => (a.__marked = true));
      return seen;
    }, mark);

  // How many phases the roster's pulses are in: rows that start working at different moments still pulse in step,
  // so the page is drawn once a step for all of them, not once for each.
  const phases = (page) =>
    page.evaluate(() => new Set(document.getAnimations().filter((a) => a.effect?.target?.closest('[data-roster-agent]')).map((a) => a.currentTime)).size);

  it('moves a row on a status change without restarting the other pulses, keeps its focus, and holds still under the pointer', async () => {
    const { page, seen } = await openPage(h, { host: { answers: { ...ANSWERS, db_load_all_agents: ok([]), is_onboarding_complete: ok(true) } } });
    await until(page, () => window.__fakeHost.listening('agent-message') === 1);
    await page.evaluate(() => {
      const s = window.__QUISKON_TEST_HOOKS__.store.getState();
      for (const [id, name] of [['a', 'Ann'], ['b', 'Bob'], ['c', 'Cat'], ['d', 'Dan'], ['e', 'Eve']]) {
        s.registerAgent({ id, name, role: 'coder', title: 'Engineer', department: 'Engineering' }, `desk-${id}`);
        s.handlePunch({ agentId: id, type: 'quisk_on', timestamp: '2026-03-01T09:00:00.000Z' });
      }
      for (const id of ['b', 'd']) s.updateStatus(id, 'working');
    });
    await order(page, 'b d a c e');
    assert.deepEqual(await pulses(page, true), ['b*', 'd*']);

    await page.locator('[data-roster-agent="a"]').focus();
    // Well into the others' pulse, so that one begun now would be out of step with them.
    await until(page, () => document.getAnimations().every((a) => a.currentTime > 300));
    await setStatus(page, 'a', 'working');
    await order(page, 'a b d c e');
    assert.deepEqual(await pulses(page), ['a*', 'b', 'd']);
    assert.equal(await phases(page), 1);
    assert.equal(await focused(page), 'a');

    await setStatus(page, 'a', 'quisked_on');
    await order(page, 'b d a c e');
    assert.deepEqual(await pulses(page), ['b', 'd']);
    assert.equal(await focused(page), 'a');

    // Under the pointer a new status moves nothing; the order catches up once the pointer leaves.
    await page.locator('[data-roster-agent="c"]').hover();
    await setStatus(page, 'e', 'working');
    await until(page, () => document.querySelectorAll('[data-roster-agent="e"] .pulse-dot').length === 1);
    assert.equal(await ids(page), 'b d a c e');
    await page.mouse.move(1000, 10);
    await order(page, 'b d e a c');
    assert.deepEqual(await pulses(page), ['b', 'd', 'e*']);
    assert.deepEqual(seen.errors, []);
  });
});
