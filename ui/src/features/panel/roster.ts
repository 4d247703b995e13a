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

export const rosterRank = (status: string): number =>
  Object.prototype.hasOwnProperty.call(ROSTER_STATUS_RANK, status) ? ROSTER_STATUS_RANK[status] : UNKNOWN_RANK;

export const sortRoster = (agents: readonly AgentState[]): AgentState[] =>
  [...agents].sort((a, b) => rosterRank(a.status) - rosterRank(b.status) || a.identity.name.localeCompare(b.identity.name));

// The roster while the pointer is over it: every row where it was (`held`, by agent id), agents new since then
// after them in roster order, so a status change does not move a row from under a click.
export const heldOrder = (held: readonly string[], sorted: readonly AgentState[]): AgentState[] => {
  const byId = new Map(sorted.map((a) => [a.identity.id, a]));
  const kept = held.flatMap((id) => byId.get(id) ?? []);
  const known = new Set(held);
  return [...kept, ...sorted.filter((a) => !known.has(a.identity.id))];
};

// The roster cut into runs of neighbouring rows of one group (`groupOf`), each keyed by its group (primed when
// the key is taken by an earlier run). The list renders each run as its own keyed block, so a row that changes
// group is re-created alone: within one keyed list, a row moving up makes React re-insert every row it passes,
// and each of them is then styled and laid out afresh and its pulse starts over.
export interface RosterRun {
  key: string;
  rows: AgentState[];
}

export const rosterRuns = (order: readonly AgentState[], groupOf: (a: AgentState) => string): RosterRun[] => {
  const runs: RosterRun[] = [];
  const keys = new Set<string>();
  let group: string | undefined;
  for (const a of order) {
    const g = groupOf(a);
    if (runs.length === 0 || g !== group) {
      let key = g;
      while (keys.has(key)) key += "'";
      keys.add(key);
      runs.push({ key, rows: [] });
      group = g;
    }
    runs[runs.length - 1].rows.push(a);
  }
  return runs;
};

// A roster click: on the Office page it selects the agent, or clears the selection of the agent already selected;
// on any other page it opens the agent's panel on the Office page.
export const rosterClick = (page: AppPage, selected: string | null, id: string): { page: AppPage; selected: string | null } =>
  page !== 'Office' ? { page: 'Office', selected: id } : { page, selected: selected === id ? null : id };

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
