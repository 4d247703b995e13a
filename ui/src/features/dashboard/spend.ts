// The spend charts' data: the chosen period's tasks in buckets, and the spend of each agent
// name over all tasks.

import { MONTHS, WEEKDAYS } from '../panel/format';
import type { AgentMap } from '../../types';
import { DAY_MS } from '../../util/time';
import type { DashboardTask } from './tasks';

export type PeriodKey = 'daily' | 'weekly' | 'monthly';

interface Bucket {
  label: string;
  order: number;
}

export interface DashboardPeriod {
  key: PeriodKey;
  label: string;
  windowMs: number;
  // Local time: the chart's buckets follow the user's clock.
  bucket: (d: Date) => Bucket;
}

const hourLabel = (h: number): string => `${h % 12 === 0 ? 12 : h % 12}${h < 12 ? 'AM' : 'PM'}`;

export const DASHBOARD_PERIODS: readonly DashboardPeriod[] = [
  { key: 'daily', label: 'Daily', windowMs: DAY_MS, bucket: (d) => ({ label: hourLabel(d.getHours()), order: d.getHours() }) },
  { key: 'weekly', label: 'Weekly', windowMs: 7 * DAY_MS, bucket: (d) => ({ label: WEEKDAYS[d.getDay()], order: d.getDay() }) },
  {
    key: 'monthly',
    label: 'Monthly',
    windowMs: 30 * DAY_MS,
    bucket: (d) => ({ label: `${MONTHS[d.getMonth()]} ${d.getDate()}`, order: d.getDate() }),
  },
];

export const periodOf = (key: PeriodKey): DashboardPeriod => DASHBOARD_PERIODS.find((p) => p.key === key)!;

// No upper bound: a task stamped in the future stays in every period.
export const filterByPeriod = <T extends { timestamp: string }>(tasks: readonly T[], period: DashboardPeriod, now: number): T[] =>
  tasks.filter((t) => Date.parse(t.timestamp) >= now - period.windowMs);

export interface SpendPoint {
  date: string;
  totalCost: number;
  totalTokens: number;
  perAgent: Record<string, number>;
}

// Buckets by hour of day, weekday or day of month, in that order rather than in time order;
// the first task of a label fixes its place among equal orders.
export const buildSpendSeries = (tasks: readonly DashboardTask[], period: DashboardPeriod): SpendPoint[] => {
  const points = new Map<string, { point: SpendPoint; order: number }>();
  for (const t of tasks) {
    const at = Date.parse(t.timestamp);
    if (Number.isNaN(at)) continue;
    const { label, order } = period.bucket(new Date(at));
    let entry = points.get(label);
    if (!entry) {
      entry = { point: { date: label, totalCost: 0, totalTokens: 0, perAgent: {} }, order };
      points.set(label, entry);
    }
    const p = entry.point;
    p.totalCost += t.cost;
    p.totalTokens += t.tokensUsed;
    p.perAgent[t.agentName] = (p.perAgent[t.agentName] ?? 0) + t.cost;
  }
  return [...points.values()].sort((a, b) => a.order - b.order).map((e) => e.point);
};

export interface AgentSpend {
  name: string;
  totalCost: number;
  totalTokens: number;
  taskCount: number;
  color: string;
}

// One entry per agent name, coloured by the first task seen for it; largest spend first.
export const buildSpendDistribution = (tasks: readonly DashboardTask[]): AgentSpend[] => {
  const byName = new Map<string, AgentSpend>();
  for (const t of tasks) {
    let s = byName.get(t.agentName);
    if (!s) {
      s = { name: t.agentName, totalCost: 0, totalTokens: 0, taskCount: 0, color: t.agentColor };
      byName.set(t.agentName, s);
    }
    s.totalCost += t.cost;
    s.totalTokens += t.tokensUsed;
    s.taskCount += 1;
  }
  return [...byName.values()].sort((a, b) => b.totalCost - a.totalCost);
};

export interface AgentSeries {
  name: string;
  color: string;
}

// The bar series: every agent name in store order. A repeated name keeps its first place and
// takes the later agent's colour.
export const agentSeries = (agents: AgentMap): AgentSeries[] => {
  const byName = new Map<string, string>();
  for (const a of agents.values()) byName.set(a.identity.name, a.identity.avatar.color);
  return [...byName].map(([name, color]) => ({ name, color }));
};
