// The agent panel's Quisk On and Quisk Off: the shift in the store and its timesheet row.
// Shifts that external agents punch themselves are the agent bridge's, kept apart.

import { startRunnerOf } from '../../bridge/runnerStart';
import { stopManagedAgent } from '../../host/commands';
import { writeThroughAgent, writeThroughQuiskOff, writeThroughQuiskOn } from '../../host/writeThrough';
import { useAppStore } from '../../store/appStore';
import { forgetOpenTimesheet, keepOpenTimesheet, openTimesheetOf } from '../../store/openTimesheets';
import { runnerSlugOf } from '../../store/runnerSlugs';
import type { AgentState } from '../../types';
import { errorText } from '../../util/errors';
import { newId } from '../../util/id';
import { nowIso } from '../../util/time';
import { completedCount } from './roster';

const store = useAppStore.getState;

// The agent's row carries the open shift, so that a restart finds it again.
const writeShiftThrough = (agentId: string) => {
  const a = store().getAgent(agentId);
  if (a) void writeThroughAgent(a.identity, a.connectionType);
};

const record = (agent: AgentState, on: boolean, t: string) => {
  const { id: agentId, name } = agent.identity;
  store().handlePunch({ agentId, type: on ? 'quisk_on' : 'quisk_off', timestamp: t });
  store().addActivity({
    agentId,
    agentName: name,
    type: on ? 'quisk_on' : 'quisk_off',
    message: on ? `${name} quisked on` : `${name} quisked off`,
    timestamp: t,
  });
  store().addChatMessage(agentId, {
    id: newId(),
    agentId,
    sender: 'system',
    message: on ? `${name} has quisked on and is ready to work.` : `${name} has quisked off.`,
    timestamp: t,
  });
};

// A command-line agent's runner is started for the shift, unless the shift is the runner's own
// punch.
export const quiskOn = async (agent: AgentState, { startRunner = true } = {}): Promise<void> => {
  const t = nowIso();
  try {
    const timesheetId = await writeThroughQuiskOn(agent.identity.id);
    keepOpenTimesheet(agent.identity.id, timesheetId);
    record(agent, true, t);
    if (timesheetId) writeShiftThrough(agent.identity.id);
    if (startRunner && agent.connectionType === 'cli_agent') await startRunnerOf(agent);
  } catch (e) {
    console.error('Quisk on failed:', e);
  }
};

// Ends the shift in the store whatever the host answers; only a command-line agent's runner
// is stopped, and nothing is sent to the agent itself.
export const quiskOff = async (agent: AgentState): Promise<void> => {
  const t = nowIso();
  const agentId = agent.identity.id;
  try {
    const timesheetId = openTimesheetOf(agentId);
    if (timesheetId !== undefined) {
      // The figures as they stand now, not as the panel last drew them.
      const a = store().getAgent(agentId) ?? agent;
      await writeThroughQuiskOff(timesheetId, completedCount(a), a.tokensUsedToday, a.costToday);
      forgetOpenTimesheet(agentId);
    }
    if (agent.connectionType === 'cli_agent') {
      try {
        await stopManagedAgent(runnerSlugOf(agent.identity));
      } catch (e) {
        console.warn('Could not stop managed agent:', errorText(e));
      }
    }
    record(agent, false, t);
    if (timesheetId !== undefined) writeShiftThrough(agentId);
  } catch (e) {
    console.error('Quisk off failed:', e);
  }
};
