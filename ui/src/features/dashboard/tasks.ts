// The dashboard's task list and the figures computed over it: the headline totals and one
// set of metrics per agent.

import { PALETTE } from '../../theme';
import type { AgentMap, AgentState, TaskResult } from '../../types';

export interface DashboardTask extends TaskResult {
  agentName: string;
  agentColor: string;
}

// Every task of every agent: agents in store order, each agent's tasks in list order.
export const dashboardTasks = (agents: AgentMap): DashboardTask[] =>
  [...agents.values()].flatMap((a) =>
    a.taskHistory.map((t) => ({ ...t, agentName: a.identity.name, agentColor: a.identity.avatar.color })),
  );

export interface Totals {
  totalSpend: number;
  totalTokens: number;
  activeAgents: number;
  avgCostPerTask: number;
}

export const computeTotals = (tasks: readonly DashboardTask[]): Totals => {
  const totalSpend = tasks.reduce((sum, t) => sum + t.cost, 0);
  return {
    totalSpend,
    totalTokens: tasks.reduce((sum, t) => sum + t.tokensUsed, 0),
    // Counted by name: two agents with one name count once.
    activeAgents: new Set(tasks.map((t) => t.agentName)).size,
    avgCostPerTask: tasks.length === 0 ? 0 : totalSpend / tasks.length,
  };
};

// The form of the "Total Tokens" tile, also used on the agent cards.
export const formatTokenCount = (count: number): string => {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(count);
};

export interface AgentMetrics {
  agentId: string;
  name: string;
  title: string;
  avatarColor: string;
  totalTasks: number;
  successRate: number;
  avgDuration: number;
  avgCost: number;
  totalTokens: number;
}

const mean = (values: readonly number[]): number =>
  values.length === 0 ? 0 : values.reduce((sum, v) => sum + v, 0) / values.length;

// Unfinished tasks count in the success rate's divisor; the means are over completed tasks.
export const agentMetrics = (agent: AgentState): AgentMetrics => {
  const tasks = agent.taskHistory;
  const completed = tasks.filter((t) => t.status === 'completed');
  return {
    agentId: agent.identity.id,
    name: agent.identity.name,
    title: agent.identity.title,
    avatarColor: agent.identity.avatar.color,
    totalTasks: tasks.length,
    successRate: tasks.length === 0 ? 0 : (completed.length / tasks.length) * 100,
    avgDuration: mean(completed.map((t) => t.duration)),
    avgCost: mean(completed.map((t) => t.cost)),
    totalTokens: tasks.reduce((sum, t) => sum + t.tokensUsed, 0),
  };
};

// Largest task count first; the sort is stable, so equal counts keep store order.
export const performanceCards = (agents: AgentMap): AgentMetrics[] =>
  [...agents.values()].map(agentMetrics).sort((a, b) => b.totalTasks - a.totalTasks);

export const successRateColour = (rate: number): string =>
  rate >= 80 ? PALETTE.forest : rate >= 50 ? PALETTE.gold : PALETTE.brick;

export const formatSuccessRate = (rate: number): string => `${rate.toFixed(1)}%`;
