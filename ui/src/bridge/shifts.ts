// Shifts that end or begin without a press of the panel's buttons: when an agent disconnects, and when a restart
// brings back an agent that was on shift as the application ended (in a new shift: the old one ended with the
// application). An agent with a connection of its own comes back once it connects again.

import { writeThroughAgent, writeThroughQuiskOff, writeThroughQuiskOn } from '../host/writeThrough';
import { useAppStore } from '../store/appStore';
import { forgetOpenTimesheet, keepOpenTimesheet, openTimesheetOf } from '../store/openTimesheets';
import type { AgentState, ConnectionType, TaskResult } from '../types';
import { nowIso } from '../util/time';

const store = useAppStore.getState;

export interface ShiftTotals {
  tasks: number;
  tokens: number;
  cost: number;
}

const isFinished = (t: TaskResult) => t.status === 'completed' || t.status === 'failed';

// What the agent did in the shift that began at `since` and ends at `until`: the tasks that finished within it,
// the completed ones counted, the tokens and cost of all of them summed. Without a start, nothing.
export const shiftTotals = (agent: AgentState | undefined, since: string | undefined, until: string): ShiftTotals => {
  const from = since === undefined ? NaN : Date.parse(since);
  const to = Date.parse(until);
  const totals: ShiftTotals = { tasks: 0, tokens: 0, cost: 0 };
  if (!agent || Number.isNaN(from)) return totals;
  for (const t of agent.taskHistory) {
    const at = Date.parse(t.timestamp);
    if (!isFinished(t) || !(at >= from && at <= to)) continue;
    if (t.status === 'completed') totals.tasks += 1;
    totals.tokens += t.tokensUsed;
    totals.cost += t.cost;
  }
  return totals;
};

// Agents brought back on shift by a restart that wait for their connection, by agent id.
const resumeOnConnect = new Set<string>();

// Starts a new shift for the agent now: in the store, as a stored timesheet, and in the agent's row, so that a
// restart finds it again.
export const startShift = async (agentId: string): Promise<void> => {
  store().handlePunch({ agentId, type: 'quisk_on', timestamp: nowIso() });
  const timesheetId = await writeThroughQuiskOn(agentId);
  keepOpenTimesheet(agentId, timesheetId);
  const a = store().getAgent(agentId);
  if (timesheetId && a) await writeThroughAgent(a.identity, a.connectionType);
};

// A restored agent that was on shift when the application ended: an in-app agent starts its new shift at once,
// one with a connection of its own when it next registers.
export const resumeShift = (agentId: string, connectionType: ConnectionType | undefined): void => {
  if (connectionType === 'websocket' || connectionType === 'cli_agent') resumeOnConnect.add(agentId);
  else void startShift(agentId);
};

// Whether a restart brought the agent back on shift and its connection has not come yet.
export const awaitsReturn = (agentId: string): boolean => resumeOnConnect.has(agentId);

// The agent has registered: a shift kept for its return begins now.
export const onAgentConnected = (agentId: string): void => {
  if (resumeOnConnect.delete(agentId)) void startShift(agentId);
};

// The agent's connection has gone: the shifts open for it end now, with what it did in them. The panel's shift is
// taken off the agent's row, so that a restart does not bring the agent back on shift. `punchTimesheetId` is the
// shift the agent punched itself, if any.
export const endShiftsOnDisconnect = (agentId: string, punchTimesheetId: string | undefined): void => {
  resumeOnConnect.delete(agentId);
  const a = store().getAgent(agentId);
  const t = nowIso();
  const { tasks, tokens, cost } = shiftTotals(a, a?.quiskedOnAt, t);
  const panelTimesheetId = openTimesheetOf(agentId);
  for (const id of new Set([punchTimesheetId, panelTimesheetId])) {
    if (id !== undefined) void writeThroughQuiskOff(id, tasks, tokens, cost);
  }
  if (a?.quiskedOnAt !== undefined) store().handlePunch({ agentId, type: 'quisk_off', timestamp: t });
  if (panelTimesheetId !== undefined) {
    forgetOpenTimesheet(agentId);
    if (a) void writeThroughAgent(a.identity, a.connectionType);
  }
};
