import { describe, expect, it } from 'vitest';
import type { AgentState, TaskResult } from '../../types';
import { completedCount, failedCount, officeTotals, sortRoster } from './roster';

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
