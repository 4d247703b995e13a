import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import type { AgentConfigRow, TaskHistoryRow, TokenLedgerEntry } from './hostTypes';

let host: FakeHost;
let hydration: typeof import('./hydration');
let store: (typeof import('../store/appStore'))['useAppStore'];
vi.spyOn(console, 'error').mockImplementation(() => {});

const agentRow = (id: string, extra: Partial<AgentConfigRow> = {}): AgentConfigRow => ({
  id, name: `N-${id}`, role: 'writer', title: null, department: null, connection_type: 'builtin',
  avatar_config: null, created_at: '2026-01-01T00:00:00.000Z', updated_at: 'u', ...extra,
});
const taskRow = (id: string, agent: string, started: string): TaskHistoryRow => ({
  id, agent_id: agent, title: id, status: 'completed', output: 'o', output_type: 'text',
  tokens_used: 1, cost_usd: 0.01, duration_ms: 1, started_at: started, completed_at: null,
});
const ledger = (agent: string, timestamp: string, total: number): TokenLedgerEntry => ({
  id: `l-${timestamp}`, agent_id: agent, task_id: null, model: 'unknown', provider: 'unknown',
  input_tokens: 0, output_tokens: 0, total_tokens: total, cost_usd: total / 1000, timestamp,
});

const load = (agents: AgentConfigRow[], tasks: TaskHistoryRow[] = [], entries: TokenLedgerEntry[] = []) => {
  host.answers.db_load_all_agents = () => agents;
  host.answers.db_load_recent_tasks = () => tasks;
  host.answers.db_load_token_ledger = () => entries;
};

beforeEach(async () => {
  host = installFakeHost();
  hydration = await import('./hydration');
  store = (await import('../store/appStore')).useAppStore;
});
afterEach(removeFakeHost);

describe('hydrateFromDatabase', () => {
  it('sends the three loads with their arguments', async () => {
    load([]);
    const before = Date.now();
    await hydration.hydrateFromDatabase();
    expect(host.calls.map((c) => c.cmd)).toEqual(['db_load_all_agents', 'db_load_recent_tasks', 'db_load_token_ledger']);
    expect(host.callsOf('db_load_recent_tasks')).toEqual([{ limit: 500 }]);
    const since = Date.parse(host.callsOf('db_load_token_ledger')[0].since as string);
    expect(before - since).toBeGreaterThanOrEqual(30 * 86_400_000 - 5);
    expect(before - since).toBeLessThan(30 * 86_400_000 + 1000);
  });

  it('rebuilds nothing without agent rows, even with tasks and ledger rows', async () => {
    load([], [taskRow('t', 'a', 's')], [ledger('a', '2999-01-01T00:00:00.000Z', 5)]);
    const before = store.getState();
    await hydration.hydrateFromDatabase();
    expect(store.getState()).toBe(before);
  });

  it('restores agents, their tasks oldest first, and only today\'s totals', async () => {
    const midnight = hydration.localMidnightIso();
    const justBefore = new Date(Date.parse(midnight) - 1).toISOString();
    load(
      [agentRow('a0000000'), agentRow('b0000000', { connection_type: 'websocket' })],
      [taskRow('t3', 'a0000000', '2026-03-03'), taskRow('t2', 'zzz', '2026-03-02'), taskRow('t1', 'a0000000', '2026-03-01')],
      [ledger('a0000000', midnight, 100), ledger('a0000000', justBefore, 7), ledger('zzz', midnight, 9)],
    );
    await hydration.hydrateFromDatabase();
    const a = store.getState().agents.get('a0000000')!;
    expect(a.taskHistory.map((t) => t.taskId)).toEqual(['t1', 't3']);
    expect([a.tokensUsedToday, a.costToday]).toEqual([100, 0.1]);
    expect(a.identity).toMatchObject({ title: '', avatar: { color: '#2D8B46' }, capabilities: [] });
    expect(store.getState().agents.get('b0000000')!.connectionType).toBe('websocket');
  });

  // Quick tasks of the engine share a start second; they used to come back in the reverse of the order they ran.
  it('orders tasks that share a start time by their completion', async () => {
    const at = '2026-03-01T09:00:00Z';
    const done = (id: string, completed: string | null) => ({ ...taskRow(id, 'a0000000', at), completed_at: completed });
    load(
      [agentRow('a0000000')],
      [
        taskRow('t4', 'a0000000', '2026-03-01T09:00:01Z'),
        done('t1', '2026-03-01T09:00:00.100Z'),
        done('t3', '2026-03-01T09:00:00.900Z'),
        done('t2', '2026-03-01T09:00:00.500Z'),
        taskRow('t0', 'a0000000', '2026-03-01T08:59:59Z'),
      ],
    );
    await hydration.hydrateFromDatabase();
    expect(store.getState().agents.get('a0000000')!.taskHistory.map((t) => t.taskId)).toEqual(['t0', 't1', 't2', 't3', 't4']);
  });

  it.each([
    // 0xa0000000 % 15 = 10 -> desk-11; 0xb0000000 % 15 = 11 -> desk-12
    ['preferred desks', ['a0000000', 'b0000000'], ['desk-11', 'desk-12']],
    // both read a0000000 and prefer desk-11: the second takes the first free desk
    ['same preferred desk', ['a0000000', 'a0000000-2'], ['desk-11', 'desk-1']],
    ['no hex digits: first free desk', ['zzz', 'yyy'], ['desk-1', 'desk-2']],
  ])('seats by id: %s', async (_, ids, desks) => {
    load(ids.map((id) => agentRow(id)));
    await hydration.hydrateFromDatabase();
    expect(ids.map((id) => store.getState().agents.get(id)!.deskId)).toEqual(desks);
  });

  it('shares preferred desks once every desk is taken', async () => {
    const ids = Array.from({ length: 16 }, (_, i) => `${(i + 1).toString(16)}`);
    load(ids.map((id) => agentRow(id)));
    await hydration.hydrateFromDatabase();
    // id "10" is 16 % 15 = 1 -> desk-2, already held, none free: shares desk-2
    expect(store.getState().agents.get('10')!.deskId).toBe('desk-2');
  });

  // Restored agents used to change desk at every launch, and an open shift showed as none; then
  // it came back as the old shift, with the hours the application was closed counted in it.
  it('keeps the desk the row stores, and brings an agent on shift back in a new shift', async () => {
    const shift = { timesheetId: 'ts-9', quiskedOnAt: '2026-03-01T08:00:00.000Z' };
    host.answers.db_quisk_on = () => 'ts-10';
    load([
      agentRow('a0000000', { config_json: JSON.stringify({ deskId: 'desk-7', shift }) }),
      agentRow('c0000000', { config_json: '{"deskId":"desk-7"}' }), // held by the first: the id's desk
      agentRow('d0000000', { config_json: '{"deskId":"desk-99"}' }), // gone from the layout
      agentRow('e0000000', { config_json: 'not json' }),
    ]);
    await hydration.hydrateFromDatabase();
    const desks = [...store.getState().agents.values()].map((a) => a.deskId);
    // 0xc0000000 % 15 = 12 -> desk-13; 0xd0000000 % 15 = 13 -> desk-14; 0xe0000000 % 15 = 14 -> desk-15
    expect(desks).toEqual(['desk-7', 'desk-13', 'desk-14', 'desk-15']);
    await settle();
    const a = store.getState().agents.get('a0000000')!;
    expect(a.status).toBe('quisked_on');
    expect(Date.parse(a.quiskedOnAt!)).toBeGreaterThan(Date.parse(shift.quiskedOnAt));
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'a0000000' }]);
    expect((await import('../store/openTimesheets')).openTimesheetOf('a0000000')).toBe('ts-10');
    // A desk not taken from the row is written back, so it stays at the next launch; the new
    // shift goes to the row of its agent.
    const written = host.callsOf('db_save_agent_config').map((c) => c.config as AgentConfigRow);
    expect(written.map((r) => [r.id, r.config_json])).toEqual([
      ['c0000000', '{"deskId":"desk-13"}'],
      ['d0000000', '{"deskId":"desk-14"}'],
      ['e0000000', '{"deskId":"desk-15"}'],
      ['a0000000', JSON.stringify({ deskId: 'desk-7', shift: { timesheetId: 'ts-10', quiskedOnAt: a.quiskedOnAt } })],
    ]);
  });

  // A command-line agent renamed before the restart used to lose its runner and workspace.
  it('keeps the slug that a command-line agent\'s runner was started under', async () => {
    load([agentRow('a0000000', { name: 'Code Robot', connection_type: 'cli_agent', config_json: '{"deskId":"desk-2","slug":"code-bot"}' })]);
    await hydration.hydrateFromDatabase();
    const { runnerSlugOf } = await import('../store/runnerSlugs');
    expect(runnerSlugOf(store.getState().agents.get('a0000000')!.identity)).toBe('code-bot');
  });

  it('keeps agents registered before a bad row and adds no tasks', async () => {
    load([agentRow('a1'), agentRow('a2', { avatar_config: 'not json' })], [taskRow('t', 'a1', 's')]);
    await hydration.hydrateFromDatabase();
    expect([...store.getState().agents.keys()]).toEqual(['a1']);
    expect(store.getState().agents.get('a1')!.taskHistory).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to hydrate from database:', expect.any(String));
  });

  it('registers nothing when a load fails', async () => {
    load([agentRow('a1')]);
    host.answers.db_load_token_ledger = () => Promise.reject('SQLite error: no such table');
    await hydration.hydrateFromDatabase();
    expect(store.getState().agents.size).toBe(0);
    expect(console.error).toHaveBeenCalledWith('Failed to hydrate from database:', 'SQLite error: no such table');
  });
});
