// The agent panel's Quisk On and Quisk Off: the shift in the store and its timesheet row.
// Shifts that external agents punch themselves are the agent bridge's, kept apart.

import { stopManagedAgent } from '../host/commands';
import { writeThroughQuiskOff, writeThroughQuiskOn } from '../host/writeThrough';
import { agentSlug } from '../slug';
import { useAppStore } from '../store/appStore';
import type { AgentState } from '../types';
import { errorText } from '../util/errors';
import { newId } from '../util/id';
import { nowIso } from '../util/time';
import { completedCount } from './roster';

// Timesheets opened here and not yet closed, by agent id, for the whole run.
const openTimesheetIds = new Map<string, string>();

const store = useAppStore.getState;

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

export const quiskOn = async (agent: AgentState): Promise<void> => {
  const t = nowIso();
  try {
    const timesheetId = await writeThroughQuiskOn(agent.identity.id);
    if (timesheetId) openTimesheetIds.set(agent.identity.id, timesheetId);
    else openTimesheetIds.delete(agent.identity.id);
    record(agent, true, t);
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
    const timesheetId = openTimesheetIds.get(agentId);
    if (timesheetId !== undefined) {
      // The figures as they stand now, not as the panel last drew them.
      const a = store().getAgent(agentId) ?? agent;
      await writeThroughQuiskOff(timesheetId, completedCount(a), a.tokensUsedToday, a.costToday);
      openTimesheetIds.delete(agentId);
    }
    if (agent.connectionType === 'cli_agent') {
      try {
        await stopManagedAgent(agentSlug(agent.identity.name));
      } catch (e) {
        console.warn('Could not stop managed agent:', errorText(e));
      }
    }
    record(agent, false, t);
  } catch (e) {
    console.error('Quisk off failed:', e);
  }
};
