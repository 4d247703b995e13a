import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';
import type { TaskResult } from '../types';

let host: FakeHost;
let wt: typeof import('./writeThrough');
const errors = vi.spyOn(console, 'error').mockImplementation(() => {});

const result = (extra: Partial<TaskResult> = {}): TaskResult => ({
  taskId: 't1', agentId: 'a1', status: 'completed', output: 'out', outputType: 'text',
  tokensUsed: 10, cost: 0.1, duration: 5, timestamp: 'ts', ...extra,
});

beforeEach(async () => {
  host = installFakeHost();
  wt = await import('./writeThrough');
  errors.mockClear();
});
afterEach(removeFakeHost);

describe('writeThroughTask', () => {
  it.each([
    ['tokens used: task row then ledger row', 10, ['db_save_task', 'db_save_token_entry']],
    ['no tokens: task row only', 0, ['db_save_task']],
  ])('%s', async (_, tokensUsed, cmds) => {
    await wt.writeThroughTask(result({ tokensUsed }));
    expect(host.calls.map((c) => c.cmd)).toEqual(cmds);
  });

  it('writes no ledger row when the task row is refused, and logs the host text', async () => {
    host.answers.db_save_task = () => Promise.reject('SQLite error: disk I/O error');
    await expect(wt.writeThroughTask(result())).resolves.toBeUndefined();
    expect(host.calls.map((c) => c.cmd)).toEqual(['db_save_task']);
    expect(errors).toHaveBeenCalledWith('Write-through task failed:', 'SQLite error: disk I/O error');
  });
});

describe('shifts', () => {
  it('answers the timesheet id, or empty text on failure', async () => {
    host.answers.db_quisk_on = () => 'ts-1';
    expect(await wt.writeThroughQuiskOn('a1')).toBe('ts-1');
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'a1' }]);
    host.answers.db_quisk_on = () => Promise.reject('SQLite error: locked');
    expect(await wt.writeThroughQuiskOn('a1')).toBe('');
    expect(errors).toHaveBeenCalledWith('Write-through quisk-on failed:', 'SQLite error: locked');
  });

  it('sends the quisk off only with a kept id', async () => {
    await wt.writeThroughQuiskOff('', 1, 2, 3);
    await wt.writeThroughQuiskOff('ts-1', 1, 2, 0.5);
    expect(host.calls).toEqual([{ cmd: 'db_quisk_off', args: { timesheetId: 'ts-1', tasks: 1, tokens: 2, cost: 0.5 } }]);
  });
});

describe('writeThroughAgent', () => {
  it('logs a refused row and never throws', async () => {
    host.answers.db_save_agent_config = () => {
      throw 'invalid args `config` for command `db_save_agent_config`: missing field `created_at`';
    };
    await wt.writeThroughAgent({ id: 'a', name: 'A', role: 'r', title: '', department: '', avatar: { color: '#000000' } });
    expect(errors).toHaveBeenCalledWith('Write-through agent config failed:', expect.stringContaining('created_at'));
  });
});
