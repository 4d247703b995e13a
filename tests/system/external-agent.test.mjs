// An external agent through the whole protocol, on a real WebSocket to the agent server: it registers, punches
// in, reports its status, answers a chat line and a task, talks on its own, disconnects and comes back.
import { agentNamed, check, equal, row, scenario, untilAgents, waitUntil, WsAgent } from './harness.mjs';
import { assignTask, chat, dismissFirstHire, openAgent, showTab, skipOnboarding } from './flows.mjs';

const ID = 'ext-scout';
const NAME = 'Scout';
// As the agent SDK registers: with the time the agent was made.
const IDENTITY = {
  id: ID, name: NAME, role: 'researcher', title: 'Field Researcher', department: 'Research', capabilities: ['chat'],
  createdAt: '2026-01-05T08:00:00Z',
};

const statusChip = (page) => page.locator('[data-panel="agent-panel"] [data-panel="status-chip"]');
const agentBubbles = (page) => page.locator('[data-panel="chat-messages"] [data-chat-sender="agent"] [data-panel="chat-bubble"]');

async function connect(system, identity = IDENTITY) {
  const ws = await WsAgent.connect();
  ws.send({ type: 'auth', token: system.file('.session_token').trim() });
  ws.message(identity.id, 'register', identity);
  ws.message(identity.id, 'punch', { agentId: identity.id, type: 'quisk_on', timestamp: new Date().toISOString() });
  return ws;
}

const command = (type) => (f) => f.type === 'command' && f.payload?.type === type;

scenario('an external WebSocket agent through the whole protocol', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  let ws = await connect(system);

  await untilAgents(page, (list) => list.find((a) => a.identity.id === ID)?.status === 'quisked_on', 'the agent to quisk on');
  await row(t, 'registered and punched in: on screen and stored', async () => {
    await openAgent(page, NAME);
    equal((await statusChip(page).textContent()).toLowerCase(), 'quisked on', 'the status chip');
    const stored = await waitUntil(() => system.db(`SELECT name, connection_type FROM agent_configs WHERE id = '${ID}'`)[0], 'the agent row');
    equal(stored, { name: NAME, connection_type: 'websocket' }, 'agent_configs');
    await waitUntil(() => system.db(`SELECT id FROM timesheets WHERE agent_id = '${ID}' AND quisked_off_at IS NULL`).length === 1, 'an open timesheet');
  });

  ws.message(ID, 'status_update', { agentId: ID, status: 'working', currentTask: { taskId: 'scan-1', title: 'Scanning the horizon', progress: 40 } });
  await row(t, 'a status report shows', async () => {
    await page.locator('[data-panel="agent-panel"] [data-panel="status-chip"]', { hasText: 'Working' }).waitFor();
    ws.message(ID, 'status_update', { agentId: ID, status: 'quisked_on' });
    await statusChip(page).filter({ hasText: 'Quisked On' }).waitFor();
  });

  await chat(page, 'How is the weather out there?');
  await row(t, 'a chat line reaches the agent and its answer shows', async () => {
    const asked = await ws.waitFrame(command('chat'), 'the chat command');
    equal([asked.payload.agentId, asked.payload.message], [ID, 'How is the weather out there?'], 'the command');
    ws.message(ID, 'chat_response', { agentId: ID, message: 'Sunny and calm.', timestamp: new Date().toISOString() });
    await agentBubbles(page).filter({ hasText: 'Sunny and calm.' }).waitFor();
  });
  await row(t, 'the agent speaks on its own', async () => {
    ws.message(ID, 'chat_response', { agentId: ID, message: 'Found a rare orchid!', timestamp: new Date().toISOString() });
    await agentBubbles(page).filter({ hasText: 'Found a rare orchid!' }).waitFor();
  });

  await assignTask(page, 'Survey the meadow', 'Count the flowers.');
  let taskId = null;
  await row(t, 'a task reaches the agent and its result shows and is stored', async () => {
    const assigned = await ws.waitFrame(command('assign_task'), 'the task command');
    ({ id: taskId } = assigned.payload.task);
    equal([assigned.payload.task.title, assigned.payload.task.description], ['Survey the meadow', 'Count the flowers.'], 'the task');
    ws.message(ID, 'task_result', {
      taskId, agentId: ID, title: 'Survey the meadow', status: 'completed', output: '41 daisies, 3 orchids.',
      outputType: 'text', tokensUsed: 120, cost: 0.02, duration: 1500, timestamp: new Date().toISOString(),
    });
    await untilAgents(page, (list) => list.find((a) => a.identity.id === ID).taskHistory.some((x) => x.taskId === taskId && x.status === 'completed'), 'the result in the store');
    await showTab(page, 'Tasks');
    await page.locator('[data-panel="task-list"]').getByText('Survey the meadow').waitFor();
    const stored = await waitUntil(() => system.db(`SELECT title, status, output, tokens_used FROM task_history WHERE id = '${taskId}'`)[0], 'the task row');
    equal(stored, { title: 'Survey the meadow', status: 'completed', output: '41 daisies, 3 orchids.', tokens_used: 120 }, 'task_history');
    await waitUntil(() => system.db(`SELECT total_tokens FROM token_ledger WHERE task_id = '${taskId}'`)[0]?.total_tokens === 120, 'the ledger row');
  });

  await ws.close();
  await row(t, 'a disconnect shows the agent offline', async () => {
    await statusChip(page).filter({ hasText: 'Offline' }).waitFor();
  });

  ws = await connect(system);
  await untilAgents(page, (list) => list.find((a) => a.identity.id === ID)?.status === 'quisked_on', 'the agent to quisk on again');
  await row(t, 'a reconnect brings the same agent back', async () => {
    equal((await untilAgents(page, (list) => list)).filter((a) => a.identity.name === NAME).length, 1, 'agents named Scout');
    await openAgent(page, NAME);
    await statusChip(page).filter({ hasText: 'Quisked On' }).waitFor();
    equal(system.db(`SELECT COUNT(*) AS n FROM agent_configs WHERE id = '${ID}'`)[0].n, 1, 'agent rows');
  });
  await row(t, 'the agent\'s task is still listed after the reconnect', async () => {
    check((await agentNamed(page, NAME)).taskHistory.some((x) => x.taskId === taskId), 'the task is gone from the store');
  });
  await row(t, 'a chat line reaches the reconnected agent', async () => {
    const before = ws.frames.length;
    await chat(page, 'Welcome back!');
    await ws.waitFrame((f) => ws.frames.indexOf(f) >= before && command('chat')(f) && f.payload.message === 'Welcome back!', 'the chat command');
  });
  await ws.close();

  const plain = { id: 'ext-plain', name: 'Plain', role: 'assistant', title: 'Helper', department: 'General' };
  ws = await connect(system, plain);
  await untilAgents(page, (list) => list.some((a) => a.identity.id === plain.id), 'the second agent');
  await row(t, 'an agent that registers without a creation time is stored too', async () => {
    await system.quiet();
    equal(system.db(`SELECT name FROM agent_configs WHERE id = '${plain.id}'`), [{ name: 'Plain' }], 'agent_configs');
  });
  await ws.close();
});
