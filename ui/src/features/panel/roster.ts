// The sidebar's pages and roster order, and the top bar's figures for today.

import { type AgentState, type AppPage, isAbsent } from '../../types';

export const NAV_PAGES: readonly AppPage[] = ['Office', 'Dashboard', 'Hire', 'Settings'];

export const ROSTER_STATUS_RANK: Readonly<Record<string, number>> = {
  working: 0,
  quisked_on: 1,
  blocked: 2,
  break: 3,
  error: 4,
  offline: 5,
  quisked_off: 6,
};

const UNKNOWN_RANK = 5;

const rank = (status: string): number =>
  Object.prototype.hasOwnProperty.call(ROSTER_STATUS_RANK, status) ? ROSTER_STATUS_RANK[status] : UNKNOWN_RANK;

export const sortRoster = (agents: readonly AgentState[]): AgentState[] =>
  [...agents].sort((a, b) => rank(a.status) - rank(b.status) || a.identity.name.localeCompare(b.identity.name));

export interface OfficeTotals {
  present: number;
  total: number;
  working: number;
  tokens: number;
  cost: number;
}

export const officeTotals = (agents: Iterable<AgentState>): OfficeTotals => {
  const totals: OfficeTotals = { present: 0, total: 0, working: 0, tokens: 0, cost: 0 };
  for (const a of agents) {
    totals.total += 1;
    if (!isAbsent(a.status)) totals.present += 1;
    if (a.status === 'working') totals.working += 1;
    totals.tokens += a.tokensUsedToday;
    totals.cost += a.costToday;
  }
  return totals;
};

export const completedCount = (a: AgentState): number => a.taskHistory.filter((t) => t.status === 'completed').length;
export const failedCount = (a: AgentState): number => a.taskHistory.filter((t) => t.status === 'failed').length;
