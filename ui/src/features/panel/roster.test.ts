import { describe, expect, it } from 'vitest';
import type { AgentState, TaskResult } from '../../types';
import { completedCount, failedCount, heldOrder, officeTotals, rosterClick, rosterRuns, sortRoster } from './roster';

const agent = (name: string, status: string, extra: Partial<AgentState> = {}): AgentState => ({
  identity: { id: name, name, role: 'writer', title: '', department: '', avatar: { color: '#2D8B46' } },
  status: status as AgentState['status'],
  deskId: 'desk-1',
  tokensUsedToday: 0,
  costToday: 0,
  lastActivityAt: '',
  chatHistory: [],
  taskHistory: [],
  ...extra,
});

describe('sortRoster', () => {
  it.each([
    [['quisked_off', 'working', 'error'], ['working', 'error', 'quisked_off']],
    [['offline', 'break', 'blocked', 'quisked_on', 'working'], ['working', 'quisked_on', 'blocked', 'break', 'offline']],
    // A status outside the table ranks with offline, before quisked_off.
    [['quisked_off', 'napping', 'error'], ['error', 'napping', 'quisked_off']],
  ])('%j -> %j', (statuses, order) => {
    const list = statuses.map((s, i) => agent(`a${i}`, s));
    expect(sortRoster(list).map((a) => a.status)).toEqual(order);
  });

  it('orders equal ranks by name and leaves its input alone', () => {
    const list = [agent('Zoe', 'working'), agent('amy', 'working'), agent('Bob', 'working')];
    expect(sortRoster(list).map((a) => a.identity.name)).toEqual(['amy', 'Bob', 'Zoe']);
    expect(list.map((a) => a.identity.name)).toEqual(['Zoe', 'amy', 'Bob']);
  });
});

describe('officeTotals', () => {
  it('counts present and working agents and sums today', () => {
    const agents = [
      agent('a', 'working', { tokensUsedToday: 10_000, costToday: 0.5 }),
      agent('b', 'offline', { tokensUsedToday: 2_400, costToday: 0.25 }),
      agent('c', 'quisked_off'),
      agent('d', 'error'),
    ];
    expect(officeTotals(agents)).toEqual({ present: 2, total: 4, working: 1, tokens: 12_400, cost: 0.75 });
    expect(officeTotals([])).toEqual({ present: 0, total: 0, working: 0, tokens: 0, cost: 0 });
  });

  it('counts completed and failed tasks over the whole history', () => {
    const t = (status: string) => ({ status }) as TaskResult;
    const a = agent('a', 'working', { taskHistory: [t('completed'), t('failed'), t('partial'), t('completed'), t('in_progress')] });
    expect([completedCount(a), failedCount(a)]).toEqual([2, 1]);
  });
});

describe('heldOrder', () => {
  // A status change re-sorted the roster under the pointer, so a click landed on another agent.
  it.each([
    ['a status change moves no row', ['a', 'b', 'c'], [agent('c', 'working'), agent('a', 'quisked_on'), agent('b', 'offline')], ['a', 'b', 'c']],
    ['a new agent comes after the held rows', ['a', 'b'], [agent('n', 'working'), agent('a', 'offline'), agent('b', 'offline')], ['a', 'b', 'n']],
    ['a removed agent leaves its row', ['a', 'gone', 'b'], [agent('b', 'working'), agent('a', 'working')], ['a', 'b']],
    ['nothing held is the roster order', [], [agent('b', 'working'), agent('a', 'offline')], ['b', 'a']],
  ])('%s', (_name, held, sorted, order) => {
    expect(heldOrder(held, sorted).map((a) => a.identity.id)).toEqual(order);
  });
});

describe('rosterRuns', () => {
  // Keys stay unique among the runs even when a group comes back further down.
  it.each([
    ['one run a group', 'w w q b', ['w:w w', 'q:q', 'b:b']],
    ['a group met again', 'w q w w q', ['w:w', 'q:q', "w':w w", "q':q"]],
    ['nothing', '', []],
  ])('%s', (_name, groups, runs) => {
    const list = groups.split(' ').filter(Boolean).map((g, i) => agent(`${g}${i}`, g));
    const got = rosterRuns(list, (a) => a.status);
    expect(got.map((r) => `${r.key}:${r.rows.map((a) => a.status).join(' ')}`)).toEqual(runs);
    expect(got.flatMap((r) => r.rows)).toEqual(list);
  });
});

describe('rosterClick', () => {
  it.each([
    ['Office, another agent: selects it', 'Office', 'a', 'b', { page: 'Office', selected: 'b' }],
    ['Office, the selected agent: clears', 'Office', 'a', 'a', { page: 'Office', selected: null }],
    ['Dashboard: opens the agent on the Office page', 'Dashboard', null, 'a', { page: 'Office', selected: 'a' }],
    ['Hire, the selected agent: opens it all the same', 'Hire', 'a', 'a', { page: 'Office', selected: 'a' }],
    ['Settings', 'Settings', 'b', 'a', { page: 'Office', selected: 'a' }],
  ] as const)('%s', (_name, page, selected, id, next) => {
    expect(rosterClick(page, selected, id)).toEqual(next);
  });
});
