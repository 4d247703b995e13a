// What the interface must find again after a restart goes to the host's database. None of
// these fails towards its caller: a failure is logged and the store keeps what it holds.

import { useAppStore } from '../store/appStore';
import { openTimesheetOf } from '../store/openTimesheets';
import { keptRunnerSlug, keptRunnerTool } from '../store/runnerSlugs';
import type { AgentIdentity, ConnectionType, TaskResult } from '../types';
import { errorText } from '../util/errors';
import { newId } from '../util/id';
import { nowIso } from '../util/time';
import { dbQuiskOff, dbQuiskOn, dbSaveAgentConfig, dbSaveTask, dbSaveTokenEntry } from './commands';
import { type AgentRowExtras, agentToRow, ledgerRow, taskToRow } from './rows';

// Read from the store at every write, so that no write of the row drops the agent's desk, its
// open shift or its runner's slug.
const rowExtras = (agentId: string): AgentRowExtras => {
  const a = useAppStore.getState().getAgent(agentId);
  const timesheetId = openTimesheetOf(agentId);
  return {
    deskId: a?.deskId,
    shift: timesheetId && a?.quiskedOnAt ? { timesheetId, quiskedOnAt: a.quiskedOnAt } : undefined,
    slug: keptRunnerSlug(agentId),
    tool: keptRunnerTool(agentId),
  };
};

export const writeThroughAgent = async (identity: AgentIdentity, connectionType?: ConnectionType): Promise<void> => {
  try {
    await dbSaveAgentConfig(agentToRow(identity, connectionType, nowIso(), rowExtras(identity.id)));
  } catch (e) {
    console.error('Write-through agent config failed:', errorText(e));
  }
};

// The ledger row follows only a stored task row, and only when the task used tokens. `agent`
// names the model and provider the ledger records.
export const writeThroughTask = async (result: TaskResult, agent?: Pick<AgentIdentity, 'model' | 'provider'>): Promise<void> => {
  try {
    await dbSaveTask(taskToRow(result, nowIso()));
    if (result.tokensUsed > 0) await dbSaveTokenEntry(ledgerRow(result, newId(), nowIso(), agent));
  } catch (e) {
    console.error('Write-through task failed:', errorText(e));
  }
};

// The new timesheet's id, or the empty text when none was opened.
export const writeThroughQuiskOn = async (agentId: string): Promise<string> => {
  try {
    return await dbQuiskOn(agentId);
  } catch (e) {
    console.error('Write-through quisk-on failed:', errorText(e));
    return '';
  }
};

export const writeThroughQuiskOff = async (timesheetId: string, tasks: number, tokens: number, cost: number): Promise<void> => {
  if (!timesheetId) return;
  try {
    await dbQuiskOff(timesheetId, tasks, tokens, cost);
  } catch (e) {
    console.error('Write-through quisk-off failed:', errorText(e));
  }
};
