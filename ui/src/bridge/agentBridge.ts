// The interface's end of the agent protocol: agent messages become store changes, feed
// entries, chat lines and notifications; what must survive a restart is written through.

import { emit, hostMode, listen, type HostEvent } from '../host/bridge';
import { sendDesktopNotification } from '../host/notifications';
import { writeThroughAgent, writeThroughQuiskOff, writeThroughQuiskOn, writeThroughTask } from '../host/writeThrough';
import { useAppStore } from '../store/appStore';
import type { IncomingIdentity } from '../types';
import { newId } from '../util/id';
import { isObject } from '../util/json';
import { nowIso } from '../util/time';
import {
  readAgentMessage,
  readChatResponse,
  readIdentity,
  readPunch,
  readStatusUpdate,
  readTaskResult,
  type AgentMessage,
} from './messages';
import { takeRunnerPunch } from './cliRunners';
import { bridgeDeskFor, hireOfRunner } from './runners';
import { endShiftsOnDisconnect, onAgentConnected } from './shifts';
import type { AssignTaskCommand, ChatCommand } from './taskLike';
import { cutText } from '../util/text';
import { taskFailedLine } from '../features/panel/taskComplete';

// Shifts opened by a "quisk_on" punch and not yet closed, by agent id.
const punchTimesheetIds = new Map<string, string>();
// Desks handed out to registering agents, by agent id.
const bridgeDesks = new Map<string, string>();
// Runners of command-line hires that registered under another id than their hire's (the slug):
// hire id -> the id the runner's connection is filed under, and back. Messages of the runner
// are the hire's, and commands to the hire go to the runner's connection.
const runnerIds = new Map<string, string>();
const hireIds = new Map<string, string>();

const store = useAppStore.getState;
const nameOf = (agentId: string): string | undefined => store().getAgent(agentId)?.identity.name;

const ACTIVITY_OUTPUT_CHARS = 50;
const ACTIVITY_CHAT_CHARS = 100;
const NOTIFY_OUTPUT_CHARS = 50;

export const allocateBridgeDesk = (identity: Pick<IncomingIdentity, 'id' | 'department'>): string | undefined =>
  bridgeDeskFor(store().agents, store().mapmakerLayout, bridgeDesks, identity);

// The hire stays as the user made it: its name, desk, history, shift and connection type.
const onRunnerRegister = (hireId: string, runnerId: string) => {
  const earlier = runnerIds.get(hireId);
  if (earlier !== undefined) hireIds.delete(earlier);
  runnerIds.delete(hireId);
  if (runnerId !== hireId) {
    runnerIds.set(hireId, runnerId);
    hireIds.set(runnerId, hireId);
  }
  const name = nameOf(hireId) ?? runnerId;
  store().addActivity({ agentId: hireId, agentName: name, type: 'status_change', message: `${name} registered`, timestamp: nowIso() });
  onAgentConnected(hireId);
};

const onRegister = (payload: unknown) => {
  const identity = readIdentity(payload);
  const hireId = hireOfRunner(store().agents, identity.id);
  if (hireId !== undefined) {
    onRunnerRegister(hireId, identity.id);
    return;
  }
  const desk = allocateBridgeDesk(identity);
  if (desk === undefined) {
    console.warn('No available desks for agent:', identity.name);
    return;
  }
  bridgeDesks.set(identity.id, desk);
  store().reconnectAgent(identity, desk, 'websocket');
  void writeThroughAgent(store().getAgent(identity.id)!.identity, 'websocket');
  store().addActivity({
    agentId: identity.id,
    agentName: identity.name,
    type: 'status_change',
    message: `${identity.name} registered`,
    timestamp: nowIso(),
  });
  onAgentConnected(identity.id);
};

const onPunch = (payload: unknown) => {
  const punch = readPunch(payload);
  if (takeRunnerPunch(punch)) return;
  const { agentId } = punch;
  store().handlePunch(punch);
  const name = nameOf(agentId) ?? 'Unknown';
  if (punch.type === 'quisk_on') {
    void writeThroughQuiskOn(agentId).then((id) => {
      if (id) punchTimesheetIds.set(agentId, id);
    });
  } else {
    const timesheetId = punchTimesheetIds.get(agentId);
    if (timesheetId !== undefined) {
      const a = store().getAgent(agentId);
      const completed = a ? a.taskHistory.filter((t) => t.status === 'completed').length : 0;
      void writeThroughQuiskOff(timesheetId, completed, a?.tokensUsedToday ?? 0, a?.costToday ?? 0);
      punchTimesheetIds.delete(agentId);
    }
  }
  const on = punch.type === 'quisk_on';
  store().addActivity({
    agentId,
    agentName: name,
    type: on ? 'quisk_on' : 'quisk_off',
    message: on ? 'quisked on' : 'quisked off',
    timestamp: punch.timestamp,
  });
  if (punch.type === 'quisk_off') void sendDesktopNotification('Agent Quisked Off', `👋 ${name} quisked off`);
};

const onStatusUpdate = (payload: unknown) => {
  const update = readStatusUpdate(payload);
  store().updateStatus(update.agentId, update.status, update.currentTask);
  if (update.status === 'error') {
    void sendDesktopNotification('Agent Error', `🔴 ${nameOf(update.agentId) ?? 'Agent'} encountered an error`);
  }
};

const onTaskResult = (payload: unknown) => {
  const result = readTaskResult(payload);
  store().addTaskResult(result);
  // The row keeps the task as the store holds it, with the title it was assigned under, and the
  // ledger the agent's model and provider.
  const agent = store().getAgent(result.agentId);
  void writeThroughTask(agent?.taskHistory.find((t) => t.taskId === result.taskId) ?? result, agent?.identity);
  const name = nameOf(result.agentId) ?? 'Agent';
  const snippet = cutText(result.output, ACTIVITY_OUTPUT_CHARS);
  store().addActivity({
    agentId: result.agentId,
    agentName: name,
    type: result.status === 'completed' ? 'task_complete' : 'task_fail',
    message: `Task ${result.status}: ${snippet}`,
    timestamp: result.timestamp,
  });
  const short = cutText(result.output, NOTIFY_OUTPUT_CHARS);
  const kept = store()
    .getAgent(result.agentId)
    ?.taskHistory.find((t) => t.taskId === result.taskId)?.title;
  const title = kept || result.title || '';
  const chatLine = (message: string) =>
    store().addChatMessage(result.agentId, { id: newId(), agentId: result.agentId, sender: 'system', message, timestamp: result.timestamp });
  if (result.status === 'completed') {
    chatLine(`[task-complete:${result.duration}:${result.tokensUsed}:${title}]`);
    void sendDesktopNotification('Task Complete', `✅ ${name} completed: ${short}`);
  } else if (result.status === 'failed') {
    // The chat the task was given in says why it failed, as it says when one is done.
    chatLine(taskFailedLine(result.duration, result.tokensUsed, title, result.output));
    void sendDesktopNotification('Task Failed', `❌ ${name} failed: ${short}`);
  }
};

const onChatResponse = (payload: unknown) => {
  const reply = readChatResponse(payload);
  store().addChatMessage(reply.agentId, {
    id: newId(),
    agentId: reply.agentId,
    sender: 'agent',
    message: reply.message,
    timestamp: reply.timestamp,
  });
  store().addActivity({
    agentId: reply.agentId,
    agentName: nameOf(reply.agentId) ?? 'Unknown',
    type: 'chat',
    message: cutText(reply.message, ACTIVITY_CHAT_CHARS),
    timestamp: reply.timestamp,
  });
};

const HANDLERS: Readonly<Record<string, (payload: unknown) => void>> = {
  register: onRegister,
  punch: onPunch,
  status_update: onStatusUpdate,
  task_result: onTaskResult,
  chat_response: onChatResponse,
};

// Applies one agent message. Throws for a payload that fails its reader; nothing is applied
// then. A type the interface does not know is ignored.
export const handleAgentMessage = (message: AgentMessage): void => {
  if (!Object.prototype.hasOwnProperty.call(HANDLERS, message.type)) return;
  HANDLERS[message.type](message.type === 'register' ? message.payload : asHire(message.payload));
};

// A payload of a runner that goes by another id than its hire's, readdressed to the hire.
const asHire = (payload: unknown): unknown => {
  if (!isObject(payload) || typeof payload.agentId !== 'string') return payload;
  const hireId = hireIds.get(payload.agentId);
  return hireId === undefined ? payload : { ...payload, agentId: hireId };
};

export const handleAgentDisconnected = (connectionId: string): void => {
  const agentId = hireIds.get(connectionId) ?? connectionId;
  const name = nameOf(agentId);
  // A shift ends with its agent's connection; none stays open to count the hours it is away.
  endShiftsOnDisconnect(agentId, punchTimesheetIds.get(agentId));
  punchTimesheetIds.delete(agentId);
  if (name !== undefined) {
    store().updateStatus(agentId, 'offline');
    store().addActivity({ agentId, agentName: name, type: 'quisk_off', message: 'disconnected', timestamp: nowIso() });
  }
  bridgeDesks.delete(agentId);
};

// Until the stored office is in the store, events wait in the order they came: a task's result
// or a punch that arrives while a reloaded page is still loading would find no agent and be lost.
let held: (() => void)[] | undefined;
const whenOfficeLoaded = (apply: () => void) => (held ? held.push(apply) : apply());

const holdUntil = (officeLoaded: Promise<void>) => {
  const waiting: (() => void)[] = [];
  held = waiting;
  void officeLoaded.finally(() => {
    if (held === waiting) held = undefined;
    for (const apply of waiting) apply();
  });
};

const onAgentMessageEvent = (event: HostEvent<unknown>) => whenOfficeLoaded(() => applyAgentMessageEvent(event));

const applyAgentMessageEvent = (event: HostEvent<unknown>) => {
  try {
    if (typeof event.payload !== 'string') throw new Error('agent message is not JSON text');
    handleAgentMessage(readAgentMessage(JSON.parse(event.payload)));
  } catch (e) {
    console.error('Failed to parse agent message:', e);
  }
};

const onAgentDisconnectedEvent = (event: HostEvent<unknown>) => whenOfficeLoaded(() => applyAgentDisconnectedEvent(event));

const applyAgentDisconnectedEvent = (event: HostEvent<unknown>) => {
  const p = event.payload;
  if (isObject(p) && typeof p.agent_id === 'string') handleAgentDisconnected(p.agent_id);
  else console.error('Failed to parse agent message:', 'agent-disconnected payload without agent_id');
};

const SKIP_LINE = 'Agent bridge skipped: no desktop host present';

// Events are applied once `officeLoaded` settles; those before it are held.
export const initAgentBridge = async (officeLoaded?: Promise<void>): Promise<void> => {
  if (!hostMode) {
    console.info(SKIP_LINE);
    return;
  }
  if (officeLoaded) holdUntil(officeLoaded);
  try {
    await listen('agent-message', onAgentMessageEvent);
    await listen('agent-disconnected', onAgentDisconnectedEvent);
    console.info('Agent bridge initialised in host mode');
  } catch {
    console.info(SKIP_LINE);
  }
};

export const sendAgentCommand = async (agentId: string, payload: AssignTaskCommand | ChatCommand): Promise<void> => {
  try {
    if (!hostMode) throw new Error('web mode');
    const to = runnerIds.get(agentId);
    await emit('agent-command', to === undefined ? { agent_id: agentId, payload } : { agent_id: to, payload: { ...payload, agentId: to } });
  } catch {
    console.warn('Cannot send agent commands in web mode');
  }
};
