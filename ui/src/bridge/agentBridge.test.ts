import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_OFFICE_LAYOUT } from '../office/geom/layout';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';

let host: FakeHost;
let bridge: typeof import('./agentBridge');
let store: (typeof import('../store/appStore'))['useAppStore'];
const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
const error = vi.spyOn(console, 'error').mockImplementation(() => {});
vi.spyOn(console, 'info').mockImplementation(() => {});

const identity = (id: string, extra: object = {}) => ({
  id, name: `Agent ${id}`, role: 'coder', title: 'Dev', department: 'Engineering', createdAt: 'c', ...extra,
});
const send = (type: string, payload: unknown) =>
  host.fire('agent-message', JSON.stringify({ agent_id: 'x', type, payload, timestamp: 't' }));
const result = (extra: object = {}) => ({
  taskId: 'task-1', agentId: 'x1', status: 'completed', output: 'All done', outputType: 'text',
  tokensUsed: 10, cost: 0.2, duration: 3000, timestamp: '2026-03-01T10:00:00.000Z', ...extra,
});

beforeEach(async () => {
  host = installFakeHost({ db_quisk_on: () => 'ts-1' });
  bridge = await import('./agentBridge');
  store = (await import('../store/appStore')).useAppStore;
  await bridge.initAgentBridge();
  warn.mockClear();
  error.mockClear();
});
afterEach(removeFakeHost);

describe('register', () => {
  it('seats at the first free desk of its department and writes the row, desk included, as websocket', async () => {
    send('register', identity('x1'));
    await settle();
    expect(store.getState().agents.get('x1')).toMatchObject({ deskId: 'desk-5', status: 'offline', connectionType: 'websocket' });
    expect(host.callsOf('db_save_agent_config')[0].config).toMatchObject({
      id: 'x1', connection_type: 'websocket', avatar_config: '{"color":"#2D8B46"}', config_json: '{"deskId":"desk-5"}',
    });
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'status_change', message: 'Agent x1 registered' });
  });

  // External agents used to be seated over the desks of in-app hires, and moved at every
  // registration.
  it('keeps the desk of an agent registering again; every other agent\'s desk counts as held', () => {
    store.getState().registerAgent(identity('hired'), 'desk-6', 'builtin');
    send('register', identity('x1'));
    send('register', identity('x1'));
    host.fire('agent-disconnected', { agent_id: 'x1' });
    send('register', identity('x1'));
    expect(store.getState().agents.get('x1')!.deskId).toBe('desk-5');
    send('register', identity('x2'));
    send('register', identity('x3', { department: 'Legal' }));
    expect([store.getState().agents.get('x2')!.deskId, store.getState().agents.get('x3')!.deskId]).toEqual(['desk-7', 'desk-1']);
  });

  it('drops a registration when every desk is held, by any agent', () => {
    store.getState().registerAgent(identity('builtin'), 'desk-1', 'builtin');
    DEFAULT_OFFICE_LAYOUT.desks.slice(1).forEach((_, i) => send('register', identity(`w${i}`, { department: '' })));
    expect(store.getState().agents.get('w0')!.deskId).toBe('desk-2');
    send('register', identity('late'));
    expect(store.getState().agents.has('late')).toBe(false);
    expect(warn).toHaveBeenCalledWith('No available desks for agent:', 'Agent late');
  });
});

describe('runners of command-line hires', () => {
  const hire = () => {
    store.getState().registerAgent({ id: 'h1', name: 'Code  Bot', role: 'coder', title: 'CLI Agent', department: 'Engineering' }, 'desk-3', 'cli_agent');
    store.getState().addPendingTask('h1', { id: 'task-1', title: 'Fix the build', description: '', priority: 'medium', assignedAt: 'a' });
  };
  const hired = () => store.getState().agents.get('h1')!;

  it('a runner registering under the hire\'s id is the hire coming online', async () => {
    hire();
    send('register', identity('h1', { name: 'code-bot', title: 'Bridge' }));
    await settle();
    expect(store.getState().agents.size).toBe(1);
    expect(hired()).toMatchObject({ deskId: 'desk-3', connectionType: 'cli_agent', identity: { name: 'Code  Bot', title: 'CLI Agent' } });
    expect(hired().taskHistory).toHaveLength(1);
    expect(host.callsOf('db_save_agent_config')).toEqual([]);
    expect(store.getState().activityFeed[0]).toMatchObject({ agentId: 'h1', message: 'Code  Bot registered' });
  });

  // A runner that knew only its slug added a second agent at the same desk, and what was sent
  // to the hire never reached it.
  it('a runner registering under the hire\'s slug is mapped onto the hire, both ways', async () => {
    hire();
    send('register', identity('code-bot', { name: 'code-bot' }));
    send('punch', { agentId: 'code-bot', type: 'quisk_on', timestamp: 'p1' });
    send('chat_response', { agentId: 'code-bot', message: 'echo: hi', timestamp: 'c1' });
    send('task_result', result({ agentId: 'code-bot' }));
    expect([...store.getState().agents.keys()]).toEqual(['h1']);
    expect(hired().chatHistory.map((m) => m.message)).toEqual(['echo: hi', '[task-complete:3000:10:Fix the build]']);
    expect(hired().taskHistory.map((t) => [t.taskId, t.status, t.title])).toEqual([['task-1', 'completed', 'Fix the build']]);

    const chat = { type: 'chat' as const, agentId: 'h1', message: 'hi', expectResponse: true as const };
    await bridge.sendAgentCommand('h1', chat);
    expect(host.emitted).toEqual([{ event: 'agent-command', payload: { agent_id: 'code-bot', payload: { ...chat, agentId: 'code-bot' } } }]);

    host.fire('agent-disconnected', { agent_id: 'code-bot' });
    expect(hired().status).toBe('offline');
    // Told its id at the next start, the runner goes by it: commands follow.
    send('register', identity('h1'));
    host.emitted.length = 0;
    await bridge.sendAgentCommand('h1', chat);
    expect(host.emitted).toEqual([{ event: 'agent-command', payload: { agent_id: 'h1', payload: chat } }]);
  });
});

describe('punch', () => {
  it('opens a shift per quisk on, keeps the last id and closes it with the totals', async () => {
    send('register', identity('x1'));
    host.answers.db_quisk_on = () => 'ts-1';
    send('punch', { agentId: 'x1', type: 'quisk_on', timestamp: 'p1' });
    await settle();
    host.answers.db_quisk_on = () => 'ts-2';
    send('punch', { agentId: 'x1', type: 'quisk_on', timestamp: 'p2' });
    await settle();
    send('task_result', result());
    send('task_result', result({ taskId: 'task-2', status: 'failed', tokensUsed: 5, cost: 0.1 }));
    send('punch', { agentId: 'x1', type: 'lunch', timestamp: 'p3' });
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'x1' }, { agentId: 'x1' }]);
    expect(host.callsOf('db_quisk_off')).toEqual([{ timesheetId: 'ts-2', tasks: 1, tokens: 15, cost: 0.30000000000000004 }]);
    expect(store.getState().agents.get('x1')!.status).toBe('quisked_off');
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'quisk_off', message: 'quisked off', timestamp: 'p3' });
    // a second quisk off finds no kept id
    send('punch', { agentId: 'x1', type: 'quisk_off', timestamp: 'p4' });
    await settle();
    expect(host.callsOf('db_quisk_off')).toHaveLength(1);
  });

  it('records punches of unknown agents as Unknown', () => {
    send('punch', { agentId: 'ghost', type: 'quisk_on', timestamp: 'p1' });
    expect(store.getState().activityFeed[0]).toMatchObject({ agentName: 'Unknown', message: 'quisked on' });
  });
});

// A task's result that came while a reloaded page was still loading its office found no agent
// and was never shown.
describe('events before the stored office is loaded', () => {
  it('are held and applied in their order once it is, to the agents it brought', async () => {
    removeFakeHost();
    host = installFakeHost({ db_quisk_on: () => 'ts-1' });
    bridge = await import('./agentBridge');
    store = (await import('../store/appStore')).useAppStore;
    let loaded!: () => void;
    await bridge.initAgentBridge(new Promise<void>((resolve) => (loaded = resolve)));
    send('task_result', result());
    host.fire('agent-disconnected', { agent_id: 'x1' });
    await settle();
    expect(store.getState().agents.has('x1')).toBe(false);
    store.getState().registerAgent(identity('x1'), 'desk-5', 'websocket');
    store.getState().updateStatus('x1', 'quisked_on');
    loaded();
    await settle();
    const agent = store.getState().agents.get('x1')!;
    expect(agent.taskHistory).toMatchObject([{ taskId: 'task-1', status: 'completed', output: 'All done' }]);
    expect(agent.status).toBe('offline');
    expect(host.callsOf('db_save_task')).toHaveLength(1);
    send('task_result', result({ taskId: 'task-2' }));
    expect(store.getState().agents.get('x1')!.taskHistory).toHaveLength(2);
  });
});

describe('task_result', () => {
  // The stored title used to be the output's first 100 characters, and the ledger's model and
  // provider "unknown".
  it('writes the task-complete line, the row and the ledger with the assigned title and the agent\'s model', async () => {
    send('register', identity('x1', { model: 'gpt-4o-mini', provider: 'openai' }));
    store.getState().addPendingTask('x1', { id: 'task-1', title: 'Assigned', description: '', priority: 'medium', assignedAt: 'a' });
    send('task_result', result());
    await settle();
    const chat = store.getState().agents.get('x1')!.chatHistory;
    expect(chat.at(-1)).toMatchObject({ sender: 'system', message: '[task-complete:3000:10:Assigned]' });
    expect(host.callsOf('db_save_task')[0].task).toMatchObject({ id: 'task-1', title: 'Assigned', output: 'All done' });
    expect(host.callsOf('db_save_token_entry')[0].entry).toMatchObject({
      total_tokens: 10, task_id: 'task-1', model: 'gpt-4o-mini', provider: 'openai',
    });
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'task_complete', message: 'Task completed: All done' });
  });

  // A failed task used to leave the chat it was given in silent.
  it('writes a failed task into the chat with its reason', async () => {
    send('register', identity('x1'));
    store.getState().addPendingTask('x1', { id: 'task-1', title: 'Assigned', description: '', priority: 'medium', assignedAt: 'a' });
    send('task_result', result({ status: 'failed', output: 'Ollama error: connection refused', tokensUsed: 0, duration: 40 }));
    await settle();
    const { parseTaskFailed } = await import('../features/panel/taskComplete');
    const line = store.getState().agents.get('x1')!.chatHistory.at(-1)!;
    expect(line.sender).toBe('system');
    expect(parseTaskFailed(line.message)).toEqual({ duration: 40, tokens: 0, title: 'Assigned', reason: 'Ollama error: connection refused' });
  });

  it('records a partial result as task_fail without a chat line', () => {
    send('register', identity('x1'));
    send('task_result', result({ status: 'partial', output: 'x'.repeat(80) }));
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'task_fail', message: `Task partial: ${'x'.repeat(50)}` });
    expect(store.getState().agents.get('x1')!.chatHistory).toEqual([]);
  });
});

describe('untrusted input', () => {
  it('logs a non-JSON payload and applies the next message', () => {
    send('register', identity('x1'));
    host.fire('agent-message', '{not json');
    host.fire('agent-message', { type: 'register' });
    send('status_update', { agentId: 'x1', status: 'working', currentTask: { taskId: 't', title: 'T', progress: 900 } });
    expect(error).toHaveBeenCalledTimes(2);
    expect(error.mock.calls[0][0]).toBe('Failed to parse agent message:');
    expect(store.getState().agents.get('x1')).toMatchObject({ status: 'working', currentTask: { progress: 100 } });
  });

  it.each([
    ['an unknown type', 'dance', { agentId: 'x1' }],
    ['a status outside the set', 'status_update', { agentId: 'x1', status: '<img>' }],
    ['a result with text tokens', 'task_result', { ...result(), tokensUsed: 'many' }],
  ])('changes nothing for %s', (_, type, payload) => {
    send('register', identity('x1'));
    const before = store.getState();
    send(type, payload);
    expect(store.getState()).toBe(before);
  });

  it('chat text is kept as given and cut for the feed', () => {
    send('register', identity('x1'));
    const message = `<img src=x onerror=alert(1)>${'y'.repeat(120)}`;
    send('chat_response', { agentId: 'x1', message, timestamp: 'c1' });
    expect(store.getState().agents.get('x1')!.chatHistory.at(-1)).toMatchObject({ sender: 'agent', message });
    expect(store.getState().activityFeed[0].message).toBe(message.slice(0, 100));
  });
});

describe('disconnect and commands', () => {
  it('sets a known agent offline and keeps its current task', () => {
    send('register', identity('x1'));
    send('status_update', { agentId: 'x1', status: 'working', currentTask: { taskId: 't', title: 'T', progress: 5 } });
    host.fire('agent-disconnected', { agent_id: 'x1' });
    expect(store.getState().agents.get('x1')).toMatchObject({ status: 'offline', currentTask: { taskId: 't' } });
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'quisk_off', message: 'disconnected' });
  });

  // A shift used to stay open when its agent went, counting the hours it was away.
  it('ends the punched and the panel\'s shifts with what was done in them, and takes the shift off the row', async () => {
    const { keepOpenTimesheet, openTimesheetOf } = await import('../store/openTimesheets');
    send('register', identity('x1'));
    send('task_result', result({ taskId: 'before', timestamp: '2020-01-01T00:00:00.000Z' }));
    const on = new Date().toISOString();
    send('punch', { agentId: 'x1', type: 'quisk_on', timestamp: on });
    await settle();
    keepOpenTimesheet('x1', 'ts-panel');
    send('task_result', result({ taskId: 'done', timestamp: on, tokensUsed: 10, cost: 0.25 }));
    send('task_result', result({ taskId: 'broke', status: 'failed', timestamp: on, tokensUsed: 5, cost: 0.5 }));
    host.calls.length = 0;
    host.fire('agent-disconnected', { agent_id: 'x1' });
    await settle();
    const figures = { tasks: 1, tokens: 15, cost: 0.75 };
    expect(host.callsOf('db_quisk_off')).toEqual([{ timesheetId: 'ts-1', ...figures }, { timesheetId: 'ts-panel', ...figures }]);
    expect(openTimesheetOf('x1')).toBeUndefined();
    expect(host.callsOf('db_save_agent_config').map((c) => (c.config as { config_json: string }).config_json)).toEqual(['{"deskId":"desk-5"}']);
    expect(store.getState().agents.get('x1')).toMatchObject({ status: 'offline' });
    expect(store.getState().agents.get('x1')!.quiskedOnAt).toBeUndefined();
    // A second disconnect has no shift left to close.
    host.fire('agent-disconnected', { agent_id: 'x1' });
    await settle();
    expect(host.callsOf('db_quisk_off')).toHaveLength(2);
  });

  it('emits agent-command with agent_id and payload', async () => {
    const payload = { type: 'chat' as const, agentId: 'x1', message: 'hi', expectResponse: true as const };
    await bridge.sendAgentCommand('x1', payload);
    expect(host.emitted).toEqual([{ event: 'agent-command', payload: { agent_id: 'x1', payload } }]);
  });
});
