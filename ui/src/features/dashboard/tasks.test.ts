import { describe, expect, it } from 'vitest';
import { agent, agentMap } from '../../testing/agents';
import { PALETTE } from '../../theme';
import { agentMetrics, computeTotals, dashboardTasks, formatSuccessRate, formatTokenCount, performanceCards, successRateColour } from './tasks';

describe('dashboardTasks', () => {
  it('lists agents in store order and each agent tasks in list order, with name and colour', () => {
    const tasks = dashboardTasks(agentMap(agent('b2', 'Bo', [{ taskId: 'x' }]), agent('a1', 'Al', [{ taskId: 'y' }, { taskId: 'z' }])));
    expect(tasks.map((t) => [t.taskId, t.agentName, t.agentColor])).toEqual([
      ['x', 'Bo', '#b20000'],
      ['y', 'Al', '#a10000'],
      ['z', 'Al', '#a10000'],
    ]);
  });
});

describe('computeTotals', () => {
  it.each([
    ['no tasks', agentMap(agent('a1', 'Al')), { totalSpend: 0, totalTokens: 0, activeAgents: 0, avgCostPerTask: 0 }],
    [
      'two agents with one name count once',
      agentMap(
        agent('a1', 'Al', [{ taskId: 't1', cost: 1, tokensUsed: 10 }]),
        agent('a2', 'Al', [{ taskId: 't2', cost: 2, tokensUsed: 20 }]),
        agent('b1', 'Bo', [{ taskId: 't3', cost: 3, tokensUsed: 30 }]),
        agent('c1', 'Cy'),
      ),
      { totalSpend: 6, totalTokens: 60, activeAgents: 2, avgCostPerTask: 2 },
    ],
  ])('%s', (_, agents, totals) => expect(computeTotals(dashboardTasks(agents))).toEqual(totals));
});

describe('formatTokenCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [12_450, '12.4K'],
    [999_999, '1000.0K'],
    [1_000_000, '1.0M'],
    [2_350_000, '2.4M'],
  ])('%i -> %s', (n, text) => expect(formatTokenCount(n)).toBe(text));
});

describe('agentMetrics', () => {
  it('counts unfinished tasks in the rate and takes the means over completed tasks only', () => {
    const m = agentMetrics(
      agent('a1', 'Al', [
        { taskId: 't1', status: 'completed', duration: 1000, cost: 0.2, tokensUsed: 5 },
        { taskId: 't2', status: 'in_progress', duration: 9000, cost: 9, tokensUsed: 7 },
        { taskId: 't3', status: 'completed', duration: 3000, cost: 0.4, tokensUsed: 11 },
      ]),
    );
    expect(formatSuccessRate(m.successRate)).toBe('66.7%');
    expect([m.totalTasks, m.avgDuration, m.totalTokens]).toEqual([3, 2000, 23]);
    expect(m.avgCost).toBeCloseTo(0.3, 10);
  });

  it('gives zeros for an agent without completed tasks', () => {
    const m = agentMetrics(agent('a1', 'Al', [{ taskId: 't1', status: 'failed' }]));
    expect([m.successRate, m.avgDuration, m.avgCost]).toEqual([0, 0, 0]);
    expect(agentMetrics(agent('a2', 'Bo')).successRate).toBe(0);
  });

  it('orders the cards by task count, equal counts in store order', () => {
    const agents = agentMap(agent('a1', 'One'), agent('a2', 'Two', [{ taskId: 't' }]), agent('a3', 'Three'), agent('a4', 'Four', [{ taskId: 'u' }]));
    expect(performanceCards(agents).map((m) => m.name)).toEqual(['Two', 'Four', 'One', 'Three']);
  });

  it.each([
    [80, PALETTE.forest],
    [79.9, PALETTE.gold],
    [50, PALETTE.gold],
    [49.9, PALETTE.brick],
    [0, PALETTE.brick],
  ])('success rate %d shows in %s', (rate, colour) => expect(successRateColour(rate)).toBe(colour));
});
