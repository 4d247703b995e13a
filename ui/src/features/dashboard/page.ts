// The dashboard page's tabs and headline tiles.

import { formatCost } from '../../util/format';
import { formatTokenCount, type Totals } from './tasks';

export type DashboardTabKey = 'charts' | 'agents' | 'tasks';

export const DASHBOARD_TABS: ReadonlyArray<{ key: DashboardTabKey; label: string }> = [
  { key: 'charts', label: 'Charts' },
  { key: 'agents', label: 'Agents' },
  { key: 'tasks', label: 'Tasks' },
];

export interface KpiTileData {
  label: string;
  value: string;
}

export const kpiTiles = (totals: Totals): KpiTileData[] => [
  { label: 'Total Spend', value: formatCost(totals.totalSpend) },
  { label: 'Total Tokens', value: formatTokenCount(totals.totalTokens) },
  { label: 'Active Agents', value: String(totals.activeAgents) },
  { label: 'Avg / Task', value: formatCost(totals.avgCostPerTask) },
];

export const NO_TASKS_TEXT = 'No task data yet. Assign some tasks to see spend analytics.';
export const TOO_FEW_DAYS_TEXT = 'Not enough data for projections. Need at least 2 days of history.';

// The projection cards' range, "$7.00 – $21.00", and daily mean, "Avg $2.00/day".
export const formatRange = (low: number, high: number): string => `${formatCost(low)} – ${formatCost(high)}`;
export const formatAvgDaily = (avg: number): string => `Avg ${formatCost(avg)}/day`;
