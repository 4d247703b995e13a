// Spend projections from the days that have tasks. A day is the UTC date at the start of a
// task's timestamp; days without tasks lower neither the mean nor the spread.

import { DAY_MS } from '../../util/time';

interface Costed {
  timestamp: string;
  cost: number;
}

const DAY_CHARS = 10;

export const dayOf = (timestamp: string): string => timestamp.slice(0, DAY_CHARS);

export const dailyCost = (tasks: readonly Costed[]): Map<string, number> => {
  const days = new Map<string, number>();
  for (const t of tasks) days.set(dayOf(t.timestamp), (days.get(dayOf(t.timestamp)) ?? 0) + t.cost);
  return days;
};

export type ProjectionPeriod = '7day' | '30day';
export type Confidence = 'high' | 'medium' | 'low';

export interface SpendProjection {
  period: ProjectionPeriod;
  lowEstimate: number;
  highEstimate: number;
  avgDaily: number;
  confidence: Confidence;
}

const PERIOD_DAYS: Readonly<Record<ProjectionPeriod, number>> = { '7day': 7, '30day': 30 };

const meanOf = (values: readonly number[]): number =>
  values.length === 0 ? 0 : values.reduce((sum, v) => sum + v, 0) / values.length;

export const projectSpend = (tasks: readonly Costed[], period: ProjectionPeriod): SpendProjection => {
  const costs = [...dailyCost(tasks).values()];
  const n = costs.length;
  if (n === 0) return { period, lowEstimate: 0, highEstimate: 0, avgDaily: 0, confidence: 'low' };
  const mean = meanOf(costs);
  // Population spread: the divisor is n.
  const sd = Math.sqrt(costs.reduce((sum, c) => sum + (c - mean) ** 2, 0) / n);
  const d = PERIOD_DAYS[period];
  return {
    period,
    lowEstimate: Math.max(0, (mean - sd) * d),
    highEstimate: (mean + sd) * d,
    avgDaily: mean,
    confidence: n >= 7 ? 'high' : n >= 3 ? 'medium' : 'low',
  };
};

// How many of the four confidence dots are filled; never all four.
export const CONFIDENCE_DOTS: Readonly<Record<Confidence, number>> = { high: 3, medium: 2, low: 1 };

export interface ProjectionPoint {
  date: string;
  actual?: number;
  projected?: number;
}

export const PROJECTION_HORIZON_DAYS = 7;

const DAY_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

const monthDay = (utcMs: number): string => {
  const d = new Date(utcMs);
  return `${String(d.getUTCMonth() + 1).padStart(2, '0')}-${String(d.getUTCDate()).padStart(2, '0')}`;
};

// The actual days, then the projected ones after the last, counted in the UTC calendar of the
// day keys so that the two runs meet on consecutive dates in every time zone.
export const projectionSeries = (tasks: readonly Costed[], horizon: number = PROJECTION_HORIZON_DAYS): ProjectionPoint[] => {
  const days = [...dailyCost(tasks)].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  if (days.length === 0) return [];
  const points: ProjectionPoint[] = days.map(([day, cost]) => ({ date: day.slice(5), actual: cost }));
  const last = points[points.length - 1];
  last.projected = last.actual;
  // A timestamp that does not start with a date gives a day with no calendar to count on.
  const key = DAY_KEY.exec(days[days.length - 1][0]);
  if (!key) return points;
  const start = Date.UTC(Number(key[1]), Number(key[2]) - 1, Number(key[3]));
  const mean = meanOf(days.map(([, cost]) => cost));
  for (let i = 1; i <= horizon; i += 1) points.push({ date: monthDay(start + i * DAY_MS), projected: mean });
  return points;
};
