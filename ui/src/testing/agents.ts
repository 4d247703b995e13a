// Small agents and tasks for the tables of the dashboard's tests.

import { freshAgentState } from '../store/transitions';
import type { AgentState, TaskResult } from '../types';

export const task = (taskId: string, extra: Partial<TaskResult> = {}): TaskResult => ({
  taskId,
  agentId: 'a1',
  status: 'completed',
  output: `output of ${taskId}`,
  outputType: 'text',
  tokensUsed: 100,
  cost: 0.5,
  duration: 1000,
  timestamp: '2026-03-02T10:00:00.000Z',
  ...extra,
});

export const agent = (
  id: string,
  name: string,
  tasks: Array<Partial<TaskResult> & { taskId: string }> = [],
  extra: Partial<AgentState> = {},
): AgentState => {
  const base = freshAgentState(
    { id, name, role: 'writer', title: `${name} title`, department: 'Marketing', avatar: { color: `#${id.padEnd(6, '0').slice(0, 6)}` } },
    'desk-1',
    'builtin',
    '2026-03-01T00:00:00.000Z',
  );
  return { ...base, taskHistory: tasks.map(({ taskId, ...t }) => task(taskId, { agentId: id, ...t })), ...extra };
};

export const agentMap = (...agents: AgentState[]): Map<string, AgentState> => new Map(agents.map((a) => [a.identity.id, a]));
