import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import type { AgentState, TaskResult } from '../types';

let host: FakeHost;
let shifts: typeof import('./shifts');
let bridge: typeof import('./agentBridge');
let store: (typeof import('../store/appStore'))['useAppStore'];
vi.spyOn(console, 'info').mockImplementation(() => {});

beforeEach(async () => {
  host = installFakeHost({ db_quisk_on: () => 'ts-new' });
  shifts = await import('./shifts');
  bridge = await import('./agentBridge');
  store = (await import('../store/appStore')).useAppStore;
  await bridge.initAgentBridge();
});
afterEach(removeFakeHost);

const task = (status: string, timestamp: string, tokensUsed = 10, cost = 0.5): TaskResult => ({
  taskId: `${status}-${timestamp}`, agentId: 'a', status, output: '', outputType: 'text', tokensUsed, cost, duration: 1, timestamp,
});

describe('shiftTotals', () => {
  const agent = {
    taskHistory: [
      task('completed', '2026-03-01T07:59:59.999Z'),
      task('completed', '2026-03-01T08:00:00.000Z'),
      task('failed', '2026-03-01T09:00:00.000Z', 4, 0.25),
      task('in_progress', '2026-03-01T09:30:00.000Z'),
      task('completed', '2026-03-01T10:00:00.001Z'),
    ],
  } as AgentState;
  it.each([
    ['the tasks that finished within the shift', '2026-03-01T08:00:00.000Z', '2026-03-01T10:00:00.000Z', { tasks: 1, tokens: 14, cost: 0.75 }],
    ['a shift with nothing in it', '2026-03-02T08:00:00.000Z', '2026-03-02T10:00:00.000Z', { tasks: 0, tokens: 0, cost: 0 }],
    ['no start', undefined, '2026-03-01T10:00:00.000Z', { tasks: 0, tokens: 0, cost: 0 }],
  ])('%s', (_, since, until, want) => expect(shifts.shiftTotals(agent, since, until)).toEqual(want));
});

describe('resumeShift', () => {
  const register = (id: string, connectionType: AgentState['connectionType']) => {
    const identity = { id, name: `N ${id}`, role: 'coder', title: 'Dev', department: 'Engineering' };
    store.getState().registerAgent(identity, 'desk-1', connectionType);
    return [id, connectionType] as const;
  };

  // An agent on shift at the exit used to come back on its old shift, the closed hours counted in it.
  it('starts an in-app agent\'s new shift at once, and writes it to the row', async () => {
    const before = Date.now();
    shifts.resumeShift(...register('b1', 'builtin'));
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'b1' }]);
    const a = store.getState().agents.get('b1')!;
    expect(a.status).toBe('quisked_on');
    expect(Date.parse(a.quiskedOnAt!)).toBeGreaterThanOrEqual(before);
    const row = host.callsOf('db_save_agent_config').at(-1)!.config as { config_json: string };
    expect(JSON.parse(row.config_json).shift).toEqual({ timesheetId: 'ts-new', quiskedOnAt: a.quiskedOnAt });
  });

  it.each(['websocket', 'cli_agent'] as const)('a %s agent waits for its connection, and comes back once', async (kind) => {
    shifts.resumeShift(...register('x1', kind));
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([]);
    const registration = { id: 'x1', name: 'x1', role: 'coder', title: 'Dev', department: 'Engineering' };
    const send = () => host.fire('agent-message', JSON.stringify({ agent_id: 'x1', type: 'register', payload: registration, timestamp: 't' }));
    send();
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'x1' }]);
    expect(store.getState().agents.get('x1')!.status).toBe('quisked_on');
    send();
    await settle();
    expect(host.callsOf('db_quisk_on')).toHaveLength(1);
  });
});
