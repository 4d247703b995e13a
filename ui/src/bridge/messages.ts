// Readers for agent messages. Agents are outside programs: every payload is checked here,
// and a reader throws on one the store could not hold safely.

import { readAvatar } from '../avatar';
import { AGENT_STATUSES, type AgentStatus, type CurrentTask, type IncomingIdentity, type PunchRecord, type TaskResult } from '../types';
import { isFiniteNumber, isObject, optString, type JsonObject } from '../util/json';

export interface AgentMessage {
  type: string;
  payload: unknown;
}

export interface StatusUpdate {
  agentId: string;
  status: AgentStatus;
  currentTask?: CurrentTask;
}

export interface ChatResponse {
  agentId: string;
  message: string;
  timestamp: string;
}

const fail = (what: string): never => {
  throw new Error(`invalid ${what}`);
};

const object = (v: unknown, what: string): JsonObject => (isObject(v) ? v : fail(what));

const text = (o: JsonObject, key: string, what: string): string =>
  typeof o[key] === 'string' ? (o[key] as string) : fail(`${what}: ${key}`);

// Counts and amounts: finite and not negative; counts are whole.
const amount = (o: JsonObject, key: string, what: string, whole: boolean): number => {
  const v = o[key];
  if (!isFiniteNumber(v) || v < 0) return fail(`${what}: ${key}`);
  return whole ? Math.round(v) : v;
};

export const readAgentMessage = (v: unknown): AgentMessage => {
  const o = object(v, 'message');
  return { type: text(o, 'type', 'message'), payload: o.payload };
};

export const readIdentity = (v: unknown): IncomingIdentity => {
  const o = object(v, 'register payload');
  const what = 'register payload';
  const id = text(o, 'id', what);
  if (id === '') fail(`${what}: id`);
  const capabilities = Array.isArray(o.capabilities)
    ? o.capabilities.filter((c): c is string => typeof c === 'string')
    : undefined;
  const identity: IncomingIdentity = {
    id,
    name: text(o, 'name', what),
    role: text(o, 'role', what),
    title: text(o, 'title', what),
    department: text(o, 'department', what),
  };
  if (o.avatar !== undefined && o.avatar !== null) identity.avatar = readAvatar(o.avatar);
  if (capabilities) identity.capabilities = capabilities;
  for (const key of ['model', 'provider', 'systemPrompt', 'createdAt'] as const) {
    const value = optString(o[key]);
    if (value !== undefined) identity[key] = value;
  }
  return identity;
};

export const readPunch = (v: unknown): PunchRecord => {
  const o = object(v, 'punch payload');
  return {
    agentId: text(o, 'agentId', 'punch payload'),
    type: text(o, 'type', 'punch payload'),
    timestamp: text(o, 'timestamp', 'punch payload'),
  };
};

const readCurrentTask = (v: unknown): CurrentTask | undefined => {
  if (v === undefined || v === null) return undefined;
  const o = object(v, 'currentTask');
  const progress = o.progress;
  if (!isFiniteNumber(progress)) fail('currentTask: progress');
  return {
    taskId: text(o, 'taskId', 'currentTask'),
    title: text(o, 'title', 'currentTask'),
    progress: Math.min(100, Math.max(0, Math.round(progress as number))),
  };
};

export const readStatusUpdate = (v: unknown): StatusUpdate => {
  const o = object(v, 'status payload');
  const status = text(o, 'status', 'status payload');
  if (!(AGENT_STATUSES as readonly string[]).includes(status)) fail('status payload: status');
  const currentTask = readCurrentTask(o.currentTask);
  const update: StatusUpdate = { agentId: text(o, 'agentId', 'status payload'), status: status as AgentStatus };
  if (currentTask) update.currentTask = currentTask;
  return update;
};

export const readTaskResult = (v: unknown): TaskResult => {
  const what = 'task result';
  const o = object(v, what);
  if (o.output !== undefined && o.output !== null && typeof o.output !== 'string') fail(`${what}: output`);
  const result: TaskResult = {
    taskId: text(o, 'taskId', what),
    agentId: text(o, 'agentId', what),
    status: text(o, 'status', what),
    output: optString(o.output) ?? '',
    outputType: optString(o.outputType) ?? 'text',
    tokensUsed: amount(o, 'tokensUsed', what, true),
    cost: amount(o, 'cost', what, false),
    duration: amount(o, 'duration', what, true),
    timestamp: text(o, 'timestamp', what),
  };
  const title = optString(o.title);
  if (title !== undefined) result.title = title;
  return result;
};

export const readChatResponse = (v: unknown): ChatResponse => {
  const o = object(v, 'chat response');
  return {
    agentId: text(o, 'agentId', 'chat response'),
    message: text(o, 'message', 'chat response'),
    timestamp: text(o, 'timestamp', 'chat response'),
  };
};
