import { describe, expect, it } from 'vitest';
import { DEFAULT_OFFICE_LAYOUT } from '../office/geom/layout';
import type { AgentState, IncomingIdentity, TaskResult } from '../types';
import * as t from './transitions';

const T0 = '2026-03-01T10:00:00.000Z';
const T1 = '2026-03-01T11:00:00.000Z';

const identity = (id: string, extra: Partial<IncomingIdentity> = {}): IncomingIdentity => ({
  id,
  name: `Agent ${id}`,
  role: 'writer',
  title: 'Writer',
  department: 'Marketing',
  ...extra,
});

const agents = (...ids: string[]) =>
  ids.reduce<Map<string, AgentState>>((m, id, i) => t.withRegistered(m, identity(id), `desk-${i + 1}`, undefined, T0), new Map());

const result = (extra: Partial<TaskResult> = {}): TaskResult => ({
  taskId: 'task-1',
  agentId: 'a',
  status: 'completed',
  output: 'done',
  outputType: 'text',
  tokensUsed: 100,
  cost: 0.5,
  duration: 1000,
  timestamp: T1,
  ...extra,
});

describe('transitions on an unknown agent change nothing', () => {
  const m = agents('a');
  it.each([
    ['withStatus', () => t.withStatus(m, 'x', 'working', null, T1)],
    ['withPunch', () => t.withPunch(m, { agentId: 'x', type: 'quisk_on', timestamp: T1 })],
    ['withTaskResult', () => t.withTaskResult(m, result({ agentId: 'x' }))],
    [
      'withPendingTask',
      () => t.withPendingTask(m, 'x', { id: 'p', title: 't', description: '', priority: 'low', assignedAt: T1 }),
    ],
    ['withChatMessage', () => t.withChatMessage(m, 'x', { id: 'c', agentId: 'x', sender: 'ceo', message: 'hi', timestamp: T1 })],
    ['withIdentity', () => t.withIdentity(m, 'x', { name: 'New' })],
    ['withTaskStatus', () => t.withTaskStatus(m, 'no-such-task', 'completed')],
    ['withDuplicate', () => t.withDuplicate(m, 'x', DEFAULT_OFFICE_LAYOUT, 'n', T1)],
  ])('%s', (_, run) => expect(run()).toBeNull());
});

describe('withRegistered', () => {
  it('gives a missing avatar the default colour and replaces an existing agent whole', () => {
    let m = agents('a');
    m = t.withTaskResult(m, result())!;
    m = t.withChatMessage(m, 'a', { id: 'c', agentId: 'a', sender: 'ceo', message: 'hi', timestamp: T1 })!;
    m = t.withStatus(m, 'a', 'working', { taskId: 'x', title: 'X', progress: 5 }, T1)!;
    const before = m;
    m = t.withRegistered(m, identity('a'), 'desk-7', 'websocket', T1);
    expect(before.get('a')!.taskHistory).toHaveLength(1); // the old map is left alone
    expect(m.get('a')).toEqual({
      identity: { ...identity('a'), avatar: { color: '#2D8B46' } },
      status: 'offline',
      deskId: 'desk-7',
      connectionType: 'websocket',
      tokensUsedToday: 0,
      costToday: 0,
      lastActivityAt: T1,
      chatHistory: [],
      taskHistory: [],
    });
  });
});

describe('withReconnected', () => {
  it('keeps the known agent\'s work and takes the new identity, desk and connection', () => {
    let m = t.withTaskResult(agents('a'), result())!;
    m = t.withChatMessage(m, 'a', { id: 'c', agentId: 'a', sender: 'ceo', message: 'hi', timestamp: T1 })!;
    const before = m.get('a')!;
    m = t.withReconnected(m, { ...identity('a'), name: 'Renamed' }, 'desk-9', 'websocket', T1);
    expect(m.get('a')).toEqual({
      ...before,
      identity: { ...identity('a'), name: 'Renamed', avatar: { color: '#2D8B46' } },
      deskId: 'desk-9',
      connectionType: 'websocket',
      lastActivityAt: T1,
    });
    expect(t.withReconnected(agents(), identity('b'), 'desk-2', 'websocket', T1).get('b')).toEqual(
      t.withRegistered(agents(), identity('b'), 'desk-2', 'websocket', T1).get('b'),
    );
  });
});

describe('withStatus', () => {
  it.each([
    ['keeps the task when none is given', undefined, 'old'],
    ['keeps the task for null', null, 'old'],
    ['replaces it when given', { taskId: 'new', title: 'N', progress: 1 }, 'new'],
  ])('%s', (_, task, taskId) => {
    let m = t.withStatus(agents('a'), 'a', 'working', { taskId: 'old', title: 'O', progress: 0 }, T0)!;
    m = t.withStatus(m, 'a', 'blocked', task, T1)!;
    expect(m.get('a')).toMatchObject({ status: 'blocked', lastActivityAt: T1, currentTask: { taskId } });
  });
});

describe('withPunch', () => {
  it.each([
    ['quisk_on', 'quisked_on', T1],
    ['quisk_off', 'quisked_off', undefined],
    ['lunch', 'quisked_off', undefined],
  ])('type %s -> %s', (type, status, shift) => {
    let m = t.withStatus(agents('a'), 'a', 'working', { taskId: 'x', title: 'X', progress: 1 }, T0)!;
    m = t.withPunch(m, { agentId: 'a', type, timestamp: T1 })!;
    const a = m.get('a')!;
    expect([a.status, a.quiskedOnAt, a.lastActivityAt]).toEqual([status, shift, T1]);
    expect(a.currentTask === undefined).toBe(type !== 'quisk_on');
  });
});

describe('withTaskResult', () => {
  const pending = (m: Map<string, AgentState>) =>
    t.withPendingTask(m, 'a', { id: 'task-1', title: 'Assigned title', description: '', priority: 'medium', assignedAt: T0 })!;

  it.each([
    ['keeps the pending title when the result has none', undefined, 'Assigned title'],
    ['keeps the pending title for an empty one', '', 'Assigned title'],
    ['takes the result title when given', 'Own title', 'Own title'],
  ])('%s', (_, title, kept) => {
    const m = t.withTaskResult(pending(agents('a')), result({ title }))!;
    const history = m.get('a')!.taskHistory;
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ title: kept, status: 'completed', output: 'done' });
  });

  // A result that won the race against its command's answer used to leave a second, pending
  // copy of the task behind.
  it('a pending task recorded after its result adds no second entry and lends only a missing title', () => {
    const assigned = { id: 'task-1', title: 'Taste the sencha', description: '', priority: 'medium' as const, assignedAt: T0 };
    let m = t.withTaskResult(agents('a'), result())!;
    m = t.withPendingTask(m, 'a', assigned)!;
    expect(m.get('a')!.taskHistory).toEqual([{ ...result(), title: 'Taste the sencha' }]);
    m = t.withPendingTask(m, 'a', { ...assigned, title: 'Other' })!;
    expect(m.get('a')!.taskHistory.map((r) => [r.title, r.status])).toEqual([['Taste the sencha', 'completed']]);
  });

  it('takes the current task\'s title when the task was never pending', () => {
    let m = t.withStatus(agents('a'), 'a', 'working', { taskId: 'task-1', title: 'First task', progress: 0 }, T0)!;
    m = t.withTaskResult(m, result())!;
    m = t.withStatus(m, 'a', 'working', { taskId: 'task-9', title: 'Other task', progress: 0 }, T0)!;
    m = t.withTaskResult(m, result({ taskId: 'task-2' }))!;
    expect(m.get('a')!.taskHistory.map((r) => [r.taskId, r.title])).toEqual([['task-1', 'First task'], ['task-2', undefined]]);
  });

  it('appends a new task, sums totals, ends the current task and quisks on even when failed', () => {
    let m = t.withPunch(agents('a'), { agentId: 'a', type: 'quisk_off', timestamp: T0 })!;
    m = t.withStatus(m, 'a', 'working', { taskId: 'task-1', title: 'X', progress: 50 }, T0)!;
    m = t.withTaskResult(m, result({ status: 'failed', output: undefined as unknown as string }))!;
    m = t.withTaskResult(m, result({ taskId: 'task-2', tokensUsed: 50, cost: 0.25 }))!;
    const a = m.get('a')!;
    expect(a.taskHistory.map((r) => [r.taskId, r.output])).toEqual([['task-1', ''], ['task-2', 'done']]);
    expect([a.tokensUsedToday, a.costToday, a.status, a.currentTask, a.lastActivityAt]).toEqual([150, 0.75, 'quisked_on', undefined, T1]);
  });
});

describe('caps', () => {
  it('keeps the last 200 chat messages and the first 200 activity entries', () => {
    let m = agents('a');
    for (let i = 0; i < 201; i++) m = t.withChatMessage(m, 'a', { id: `c${i}`, agentId: 'a', sender: 'ceo', message: '', timestamp: T0 })!;
    const chat = m.get('a')!.chatHistory;
    expect([chat.length, chat[0].id, chat[199].id]).toEqual([200, 'c1', 'c200']);

    let feed: ReturnType<typeof t.withActivity> = [];
    for (let i = 0; i < 201; i++) feed = t.withActivity(feed, { id: `e${i}`, agentId: 'a', agentName: 'A', type: 'chat', message: '', timestamp: T0 });
    expect([feed.length, feed[0].id, feed[199].id]).toEqual([200, 'e200', 'e1']);
  });
});

describe('allTasks', () => {
  // The board used to show the output as the title, so two tasks with like outputs looked alike.
  it.each([
    ['untitled fresh assignment, not current: its task id', { title: '', output: '', status: 'in_progress', tokensUsed: 0, duration: 0 }, false, 'task-1', 'queued'],
    ['fresh assignment that is current: the current title', { output: '', status: 'in_progress', tokensUsed: 0, duration: 0 }, true, 'Current', 'queued'],
    ['titled work in progress: its title', { output: 'x'.repeat(80), status: 'in_progress', tokensUsed: 5, duration: 0 }, false, 'Stored', 'in_progress'],
    ['untitled work: the output cut to 60, marked', { title: undefined, output: 'x'.repeat(80), status: 'completed' }, false, `${'x'.repeat(59)}…`, 'completed'],
    // It used to end mid-word, with no mark that it was cut.
    ['untitled work: cut at a word', { title: undefined, output: `${'word '.repeat(11)}and more`, status: 'completed' }, false, `${'word '.repeat(11)}and…`, 'completed'],
    ['partial', { status: 'partial' }, false, 'Stored', 'in_progress'],
    ['unknown status text', { status: 'weird' }, false, 'Stored', 'in_progress'],
    ['failed', { status: 'failed' }, false, 'Stored', 'failed'],
  ])('%s', (_, extra, current, title, status) => {
    let m = t.withTaskResult(agents('a'), result({ title: 'Stored', ...extra }))!;
    if (current) m = t.withStatus(m, 'a', 'working', { taskId: 'task-1', title: 'Current', progress: 1 }, T1)!;
    expect(t.allTasks(m)[0]).toMatchObject({ title, status, agentName: 'Agent a', agentColor: '#2D8B46' });
  });
});

describe('taskTitle', () => {
  // The panel showed a bare task id where the board showed the start of the output.
  it.each([
    ['its title', { title: 'Draft the post', output: 'Done', taskId: 'demo-t8-s' }, 'Draft the post'],
    ['the start of its output', { title: '', output: 'Here is the summary you asked for', taskId: 'demo-t8-s' }, 'Here is the summary you asked for'],
    ['its id when it has neither', { title: '', output: '', taskId: 'demo-t8-s' }, 'demo-t8-s'],
    ['its id when the output is blank', { title: '', output: '  \n ', taskId: 'demo-t8-s' }, 'demo-t8-s'],
  ])('%s', (_, task, title) => expect(t.taskTitle(task)).toBe(title));
});

describe('withTaskStatus', () => {
  it('stores queued as in_progress in the first agent holding the task; it still shows as queued', () => {
    let m = t.withPendingTask(agents('a', 'b'), 'b', { id: 'p', title: 'P', description: '', priority: 'low', assignedAt: T0 })!;
    m = t.withTaskStatus(m, 'p', 'queued')!;
    expect(m.get('b')!.taskHistory[0].status).toBe('in_progress');
    expect(t.allTasks(m)[0].status).toBe('queued');
    m = t.withTaskStatus(m, 'p', 'completed')!;
    expect(m.get('b')!.taskHistory[0].status).toBe('completed');
  });
});

describe('withDuplicate', () => {
  it('copies the identity to the first free desk with the source connection type', () => {
    const m = t.withRegistered(agents('a'), identity('b', { model: 'm' }), 'desk-2', 'cli_agent', T0);
    const copy = t.withDuplicate(m, 'b', DEFAULT_OFFICE_LAYOUT, 'n', T1)!;
    expect(copy.identity).toMatchObject({ id: 'n', name: 'Agent b (Copy)', model: 'm', createdAt: T1 });
    expect(copy.agents.get('n')).toMatchObject({ deskId: 'desk-3', connectionType: 'cli_agent', status: 'offline' });
  });

  it('seats the copy at the first desk when every desk is held', () => {
    const ids = DEFAULT_OFFICE_LAYOUT.desks.map((_, i) => `a${i}`);
    const copy = t.withDuplicate(agents(...ids), 'a3', DEFAULT_OFFICE_LAYOUT, 'n', T1)!;
    expect(copy.agents.get('n')!.deskId).toBe('desk-1');
  });
});
