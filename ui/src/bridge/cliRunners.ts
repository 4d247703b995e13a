// The bridge runners of command-line hires as the interface sees them: started again for the
// agents a launch restores on shift, their own punch taken as the hire's shift, and a runner
// that ends by itself shown with the reason it gave.

import { hostMode, listen, type HostEvent } from '../host/bridge';
import { quiskOn } from '../features/panel/shift';
import { useAppStore } from '../store/appStore';
import { openTimesheetOf } from '../store/openTimesheets';
import { startRunnerOf } from './runnerStart';
import { awaitsReturn } from './shifts';
import type { AgentState, PunchRecord } from '../types';
import { isObject } from '../util/json';
import { nowIso } from '../util/time';

const store = useAppStore.getState;

const onShift = (a: AgentState) => openTimesheetOf(a.identity.id) !== undefined;

// The command-line agents that the launch found on shift get their runners again; their new shift begins when
// the runner registers.
export const startRestoredRunners = async (): Promise<void> => {
  const restored = [...store().agents.values()].filter(
    (a) => a.connectionType === 'cli_agent' && (onShift(a) || awaitsReturn(a.identity.id)),
  );
  await Promise.all(restored.map(startRunnerOf));
};

// A runner punches on once it is connected: for a hire not yet on shift that opens its shift as
// the panel's Quisk On does (so that the panel's Quisk Off closes it); for one already on shift
// it (or for one whose registration just began its shift again after a restart) only shows the agent at work
// again. True when the punch was a command-line hire's.
export const takeRunnerPunch = (punch: PunchRecord): boolean => {
  const agent = store().getAgent(punch.agentId);
  if (agent?.connectionType !== 'cli_agent' || punch.type !== 'quisk_on') return false;
  if (onShift(agent) || agent.quiskedOnAt !== undefined) store().updateStatus(agent.identity.id, 'quisked_on');
  else void quiskOn(agent, { startRunner: false });
  return true;
};

export const runnerStoppedText = (name: string, reason: string): string => `${name}'s bridge runner stopped: ${reason}`;

export const handleRunnerExited = (payload: unknown): void => {
  if (!isObject(payload) || typeof payload.agentId !== 'string') return;
  const agent = store().getAgent(payload.agentId);
  if (!agent) return;
  const { id, name } = agent.identity;
  const reason = typeof payload.reason === 'string' && payload.reason !== '' ? payload.reason : 'no reason given';
  store().updateStatus(id, 'offline');
  store().addActivity({ agentId: id, agentName: name, type: 'status_change', message: runnerStoppedText(name, reason), timestamp: nowIso() });
};

export const initRunnerExits = async (): Promise<void> => {
  if (!hostMode) return;
  try {
    await listen('managed-agent-exited', (event: HostEvent<unknown>) => handleRunnerExited(event.payload));
  } catch (e) {
    console.warn('Runner exits are not shown:', e);
  }
};
