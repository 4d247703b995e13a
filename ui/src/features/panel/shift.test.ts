import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../../testing/fakeHost';
import type { ConnectionType, TaskResult } from '../../types';

let host: FakeHost;
let shift: typeof import('./shift');
let store: (typeof import('../../store/appStore'))['useAppStore'];
const error = vi.spyOn(console, 'error').mockImplementation(() => {});
const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
vi.spyOn(console, 'info').mockImplementation(() => {});

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

beforeEach(async () => {
  let n = 0;
  host = installFakeHost({ db_quisk_on: () => `ts-${++n}` });
  shift = await import('./shift');
  store = (await import('../../store/appStore')).useAppStore;
  error.mockClear();
  warn.mockClear();
});
afterEach(removeFakeHost);

const hire = (id: string, name: string, connectionType?: ConnectionType) =>
  store.getState().registerAgent({ id, name, role: 'writer', title: 'W', department: 'D' }, 'desk-1', connectionType);
const agent = (id: string) => store.getState().getAgent(id)!;
const done = (taskId: string, status = 'completed'): TaskResult => ({
  taskId, agentId: 'a', status, output: '', outputType: 'text', tokensUsed: 100, cost: 0.5, duration: 1, timestamp: '2026-03-01T00:00:00.000Z',
});

describe('Quisk On and Quisk Off', () => {
  it('opens a timesheet, records the shift, and closes it with the whole-history figures', async () => {
    hire('a', 'Ada Lovelace', 'builtin');
    await shift.quiskOn(agent('a'));
    const on = agent('a');
    expect(on.status).toBe('quisked_on');
    expect(on.quiskedOnAt).toMatch(ISO);
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'a' }]);
    expect(store.getState().activityFeed[0]).toMatchObject({ agentId: 'a', agentName: 'Ada Lovelace', type: 'quisk_on', message: 'Ada Lovelace quisked on', timestamp: on.quiskedOnAt });
    expect(on.chatHistory.map((m) => [m.sender, m.message, m.timestamp])).toEqual([['system', 'Ada Lovelace has quisked on and is ready to work.', on.quiskedOnAt]]);

    store.getState().addTaskResult(done('t1'));
    store.getState().addTaskResult(done('t2', 'failed'));
    await shift.quiskOff(agent('a'));
    expect(host.callsOf('db_quisk_off')).toEqual([{ timesheetId: 'ts-1', tasks: 1, tokens: 200, cost: 1 }]);
    expect(host.callsOf('stop_managed_agent')).toEqual([]);
    const off = agent('a');
    expect([off.status, off.quiskedOnAt]).toEqual(['quisked_off', undefined]);
    expect(store.getState().activityFeed[0]).toMatchObject({ type: 'quisk_off', message: 'Ada Lovelace quisked off' });
    expect(off.chatHistory.at(-1)!.message).toBe('Ada Lovelace has quisked off.');

    // The timesheet is closed once only.
    await shift.quiskOff(agent('a'));
    expect(host.callsOf('db_quisk_off')).toHaveLength(1);
  });

  it('keeps each agent its own timesheet whichever agent is shown meanwhile', async () => {
    hire('a', 'A');
    hire('b', 'B');
    await shift.quiskOn(agent('a'));
    await shift.quiskOn(agent('b'));
    await shift.quiskOff(agent('a'));
    expect(host.callsOf('db_quisk_off').map((c) => c.timesheetId)).toEqual(['ts-1']);
  });

  // The Timesheet showed "—" after a restart: nothing but the timesheet row knew of the shift.
  it('keeps the open shift in the agent\'s row while it lasts', async () => {
    hire('a', 'Ada', 'builtin');
    await shift.quiskOn(agent('a'));
    const quiskedOnAt = agent('a').quiskedOnAt;
    await shift.quiskOff(agent('a'));
    await settle();
    const rows = host.callsOf('db_save_agent_config').map((c) => (c.config as { config_json?: string }).config_json);
    expect(rows).toEqual([JSON.stringify({ deskId: 'desk-1', shift: { timesheetId: 'ts-1', quiskedOnAt } }), '{"deskId":"desk-1"}']);
  });

  it('ends a shift it did not open, or whose timesheet failed, without a database call', async () => {
    hire('a', 'A');
    store.getState().handlePunch({ agentId: 'a', type: 'quisk_on', timestamp: '2026-03-01T00:00:00.000Z' });
    await shift.quiskOff(agent('a'));
    expect(host.callsOf('db_quisk_off')).toEqual([]);

    host.answers.db_quisk_on = () => {
      throw 'database is locked';
    };
    await shift.quiskOn(agent('a'));
    expect(agent('a').status).toBe('quisked_on');
    expect(error).toHaveBeenCalledWith('Write-through quisk-on failed:', 'database is locked');
    await shift.quiskOff(agent('a'));
    expect(host.callsOf('db_quisk_off')).toEqual([]);
    expect(agent('a').status).toBe('quisked_off');
  });

  it('stops a command-line agent runner by its slug, and ends the shift when that fails', async () => {
    hire('c', 'Claude  Code', 'cli_agent');
    host.answers.stop_managed_agent = () => {
      throw 'Agent not running';
    };
    await shift.quiskOn(agent('c'));
    await shift.quiskOff(agent('c'));
    expect(host.callsOf('stop_managed_agent')).toEqual([{ agentSlug: 'claude-code' }]);
    expect(warn).toHaveBeenCalledWith('Could not stop managed agent:', 'Agent not running');
    expect(agent('c').status).toBe('quisked_off');
    expect(host.callsOf('db_quisk_off')).toHaveLength(1);
  });
});
