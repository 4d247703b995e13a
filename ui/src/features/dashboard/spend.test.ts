import { describe, expect, it } from 'vitest';
import { agent, agentMap } from '../../testing/agents';
import { agentSeries, buildSpendDistribution, buildSpendSeries, filterByPeriod, periodOf, type PeriodKey } from './spend';
import { dashboardTasks } from './tasks';

// Tasks at local times, so that the buckets read the same in every time zone.
const at = (...local: [number, number, number, number, number?]) => new Date(...local).toISOString();
const tasksOf = (...specs: Array<[name: string, timestamp: string, cost: number]>) =>
  dashboardTasks(agentMap(...specs.map(([name, timestamp, cost], i) => agent(`a${i}`, name, [{ taskId: `t${i}`, timestamp, cost, tokensUsed: 10 }]))));

describe('filterByPeriod', () => {
  const now = Date.parse('2026-03-10T12:00:00.000Z');
  it.each<[PeriodKey, string, boolean]>([
    ['daily', '2026-03-09T12:00:00.000Z', true],
    ['daily', '2026-03-09T11:59:59.999Z', false],
    ['weekly', '2026-03-03T12:00:00.000Z', true],
    ['weekly', '2026-03-03T11:59:59.999Z', false],
    ['monthly', '2026-02-08T12:00:00.000Z', true],
    ['monthly', '2026-02-08T11:59:59.999Z', false],
    ['daily', '2027-01-01T00:00:00.000Z', true],
    ['monthly', 'not a time', false],
  ])('%s keeps %s: %s', (period, timestamp, kept) => {
    expect(filterByPeriod([{ timestamp }], periodOf(period), now).length).toBe(kept ? 1 : 0);
  });
});

describe('buildSpendSeries', () => {
  const series = (period: PeriodKey, tasks: ReturnType<typeof tasksOf>) =>
    buildSpendSeries(tasks, periodOf(period)).map((p) => [p.date, p.totalCost, p.totalTokens, p.perAgent]);

  it('orders the daily buckets by hour of day: 9AM today before 3PM yesterday', () => {
    const tasks = tasksOf(['Al', at(2026, 2, 9, 15), 1], ['Bo', at(2026, 2, 10, 9), 2]);
    expect(series('daily', tasks)).toEqual([
      ['9AM', 2, 10, { Bo: 2 }],
      ['3PM', 1, 10, { Al: 1 }],
    ]);
  });

  it.each([
    [0, '12AM'],
    [11, '11AM'],
    [12, '12PM'],
    [23, '11PM'],
  ])('labels hour %i as %s', (hour, label) => {
    expect(series('daily', tasksOf(['Al', at(2026, 2, 9, hour), 1]))[0][0]).toBe(label);
  });

  it('orders the weekly buckets by weekday: Mon before Sat', () => {
    expect(series('weekly', tasksOf(['Al', at(2026, 2, 7, 10), 1], ['Bo', at(2026, 2, 9, 10), 2])).map((p) => p[0])).toEqual(['Mon', 'Sat']);
  });

  it('adds later tasks of a label to its point, per agent name', () => {
    const tasks = tasksOf(['Al', at(2026, 2, 9, 10), 1], ['Al', at(2026, 2, 2, 11), 0.5], ['Bo', at(2026, 2, 9, 12), 2]);
    expect(series('weekly', tasks)).toEqual([['Mon', 3.5, 30, { Al: 1.5, Bo: 2 }]]);
  });

  it('gives the same day of two months two buckets, in the order they were opened', () => {
    const tasks = tasksOf(['Al', at(2025, 11, 5, 10), 1], ['Bo', at(2026, 0, 5, 10), 2], ['Cy', at(2026, 0, 3, 10), 3]);
    expect(series('monthly', tasks).map((p) => p[0])).toEqual(['Jan 3', 'Dec 5', 'Jan 5']);
  });
});

describe('buildSpendDistribution', () => {
  it('sums per name, takes the first colour seen, and orders by spend with ties in first-seen order', () => {
    const agents = agentMap(
      agent('a1', 'Al', [{ taskId: 't1', cost: 1, tokensUsed: 5 }]),
      agent('b1', 'Bo', [{ taskId: 't2', cost: 3 }]),
      agent('a2', 'Al', [{ taskId: 't3', cost: 2, tokensUsed: 7 }]),
      agent('c1', 'Cy', [{ taskId: 't4', cost: 3 }]),
    );
    expect(buildSpendDistribution(dashboardTasks(agents))).toEqual([
      { name: 'Al', totalCost: 3, totalTokens: 12, taskCount: 2, color: '#a10000' },
      { name: 'Bo', totalCost: 3, totalTokens: 100, taskCount: 1, color: '#b10000' },
      { name: 'Cy', totalCost: 3, totalTokens: 100, taskCount: 1, color: '#c10000' },
    ]);
  });
});

describe('agentSeries', () => {
  it('names every agent once, at the first place and in the later colour', () => {
    const agents = agentMap(agent('a1', 'Al'), agent('b1', 'Bo'), agent('a2', 'Al'));
    expect(agentSeries(agents)).toEqual([
      { name: 'Al', color: '#a20000' },
      { name: 'Bo', color: '#b10000' },
    ]);
  });
});
