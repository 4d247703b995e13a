// Pure state transitions behind the store's actions. Each returns a new value, or null when
// nothing changes (an unknown agent), so the store can skip the update and notify nobody.

import { DEFAULT_AVATAR_COLOUR } from '../avatar';
import type { OfficeLayout } from '../office/geom/layout';
import { chooseDesk } from '../office/geom/seating';
import type {
  ActivityEntry,
  AgentIdentity,
  AgentMap,
  AgentState,
  AgentStatus,
  BoardStatus,
  BoardTask,
  ChatMessage,
  ConnectionType,
  CurrentTask,
  IncomingIdentity,
  PunchRecord,
  TaskAssignment,
  TaskResult,
} from '../types';
import { cutAtWord } from '../util/text';

export const MAX_CHAT_MESSAGES = 200;
export const MAX_ACTIVITY_ENTRIES = 200;

const withAgent = (agents: AgentMap, id: string, change: (a: AgentState) => AgentState): Map<string, AgentState> | null => {
  const a = agents.get(id);
  return a ? new Map(agents).set(id, change(a)) : null;
};

export const freshAgentState = (
  identity: IncomingIdentity,
  deskId: string,
  connectionType: ConnectionType | undefined,
  now: string,
): AgentState => ({
  identity: { ...identity, avatar: identity.avatar ?? { color: DEFAULT_AVATAR_COLOUR } },
  status: 'offline',
  deskId,
  connectionType,
  tokensUsedToday: 0,
  costToday: 0,
  lastActivityAt: now,
  chatHistory: [],
  taskHistory: [],
});

export const withRegistered = (
  agents: AgentMap,
  identity: IncomingIdentity,
  deskId: string,
  connectionType: ConnectionType | undefined,
  now: string,
): Map<string, AgentState> => new Map(agents).set(identity.id, freshAgentState(identity, deskId, connectionType, now));

// An agent that connects again under its id keeps what it did while it was away (its tasks, chat,
// shift and totals, as a restart would bring them back); only who it says it is, its desk and its
// connection are new.
export const withReconnected = (
  agents: AgentMap,
  identity: IncomingIdentity,
  deskId: string,
  connectionType: ConnectionType | undefined,
  now: string,
): Map<string, AgentState> => {
  const fresh = freshAgentState(identity, deskId, connectionType, now);
  const known = agents.get(identity.id);
  if (!known) return new Map(agents).set(identity.id, fresh);
  const createdAt = identity.createdAt ?? known.identity.createdAt;
  const kept = createdAt === undefined ? fresh.identity : { ...fresh.identity, createdAt };
  return new Map(agents).set(identity.id, { ...known, identity: kept, deskId, connectionType, lastActivityAt: now });
};

export const withStatus = (
  agents: AgentMap,
  id: string,
  status: AgentStatus,
  currentTask: CurrentTask | null | undefined,
  now: string,
) => withAgent(agents, id, (a) => ({ ...a, status, lastActivityAt: now, currentTask: currentTask ?? a.currentTask }));

export const withPunch = (agents: AgentMap, punch: PunchRecord) =>
  withAgent(agents, punch.agentId, (a) => {
    if (punch.type === 'quisk_on') {
      return { ...a, status: 'quisked_on', quiskedOnAt: punch.timestamp, lastActivityAt: punch.timestamp };
    }
    const { quiskedOnAt: _shift, currentTask: _task, ...rest } = a;
    return { ...rest, status: 'quisked_off', lastActivityAt: punch.timestamp };
  });

export const withTaskResult = (agents: AgentMap, incoming: TaskResult) =>
  withAgent(agents, incoming.agentId, (a) => {
    const result: TaskResult = { ...incoming, output: incoming.output ?? '' };
    const at = a.taskHistory.findIndex((t) => t.taskId === result.taskId);
    const taskHistory = [...a.taskHistory];
    if (at < 0) {
      // A task given without a pending entry (the onboarding's first task) has its title only on the
      // current task.
      const current = a.currentTask?.taskId === result.taskId ? a.currentTask.title : '';
      taskHistory.push(!result.title && current ? { ...result, title: current } : result);
    } else {
      const kept = taskHistory[at].title;
      taskHistory[at] = !result.title && kept ? { ...result, title: kept } : result;
    }
    const { currentTask: _done, ...rest } = a;
    return {
      ...rest,
      taskHistory,
      tokensUsedToday: a.tokensUsedToday + result.tokensUsed,
      costToday: a.costToday + result.cost,
      status: 'quisked_on',
      lastActivityAt: result.timestamp,
    };
  });

// A task the history already holds (its result came first) is not added again; it only takes
// the assigned title when it has none of its own.
export const withPendingTask = (agents: AgentMap, agentId: string, t: TaskAssignment) =>
  withAgent(agents, agentId, (a) => {
    const at = a.taskHistory.findIndex((r) => r.taskId === t.id);
    if (at >= 0) {
      if (a.taskHistory[at].title) return a;
      const taskHistory = [...a.taskHistory];
      taskHistory[at] = { ...taskHistory[at], title: t.title };
      return { ...a, taskHistory };
    }
    const pending: TaskResult = {
      taskId: t.id,
      agentId,
      title: t.title,
      status: 'in_progress',
      output: '',
      outputType: t.outputFormat ?? 'text',
      tokensUsed: 0,
      cost: 0,
      duration: 0,
      timestamp: t.assignedAt,
    };
    return { ...a, taskHistory: [...a.taskHistory, pending] };
  });

export const withChatMessage = (agents: AgentMap, agentId: string, message: ChatMessage) =>
  withAgent(agents, agentId, (a) => ({
    ...a,
    chatHistory: [...a.chatHistory, message].slice(-MAX_CHAT_MESSAGES),
  }));

export const withActivity = (feed: readonly ActivityEntry[], entry: ActivityEntry): ActivityEntry[] =>
  [entry, ...feed].slice(0, MAX_ACTIVITY_ENTRIES);

export const withIdentity = (agents: AgentMap, id: string, patch: Partial<AgentIdentity>) =>
  withAgent(agents, id, (a) => ({ ...a, identity: { ...a.identity, ...patch } }));

export const withTaskStatus = (agents: AgentMap, taskId: string, status: BoardStatus) => {
  for (const [id, a] of agents) {
    const at = a.taskHistory.findIndex((t) => t.taskId === taskId);
    if (at < 0) continue;
    const taskHistory = [...a.taskHistory];
    taskHistory[at] = { ...taskHistory[at], status: status === 'queued' ? 'in_progress' : status };
    return new Map(agents).set(id, { ...a, taskHistory });
  }
  return null;
};

// The first desk no agent holds, of the agent's department when one is free there, or the
// layout's first desk when all are held (agents may then share a desk).
export const deskForNewAgent = (agents: AgentMap, layout: Pick<OfficeLayout, 'desks' | 'zones'>, department?: string): string => {
  const held = new Set([...agents.values()].map((a) => a.deskId));
  return chooseDesk(layout, held, department) ?? layout.desks[0]?.id ?? '';
};

// A copy of an agent at the first free desk (or the layout's first desk when all are held).
export const withDuplicate = (
  agents: AgentMap,
  sourceId: string,
  layout: Pick<OfficeLayout, 'desks' | 'zones'>,
  newId: string,
  now: string,
): { agents: Map<string, AgentState>; identity: AgentIdentity } | null => {
  const source = agents.get(sourceId);
  if (!source) return null;
  const deskId = deskForNewAgent(agents, layout, source.identity.department);
  const identity: AgentIdentity = { ...source.identity, id: newId, name: `${source.identity.name} (Copy)`, createdAt: now };
  const next = new Map(agents).set(newId, freshAgentState(identity, deskId, source.connectionType, now));
  return { agents: next, identity };
};

const BOARD_TITLE_CHARS = 60;

// What a task is called on the board and in the panel alike: its title, else the start of its output, else its id.
export const taskTitle = (t: Pick<TaskResult, 'title' | 'output' | 'taskId'>): string =>
  t.title || (t.output ? cutAtWord(t.output, BOARD_TITLE_CHARS) : '') || t.taskId;

const boardStatus = (t: TaskResult): BoardStatus => {
  if (t.status === 'completed' || t.status === 'failed') return t.status;
  if (t.status === 'in_progress' && t.tokensUsed === 0 && t.duration === 0) return 'queued';
  return 'in_progress';
};

export const allTasks = (agents: AgentMap): BoardTask[] => {
  const out: BoardTask[] = [];
  for (const a of agents.values()) {
    for (const t of a.taskHistory) {
      const current = a.currentTask?.taskId === t.taskId ? a.currentTask : undefined;
      out.push({
        taskId: t.taskId,
        agentId: t.agentId,
        agentName: a.identity.name,
        agentColor: a.identity.avatar.color,
        title: current ? current.title : taskTitle(t),
        status: boardStatus(t),
        duration: t.duration,
        cost: t.cost,
        tokensUsed: t.tokensUsed,
        output: t.output,
        timestamp: t.timestamp,
      });
    }
  }
  return out;
};
