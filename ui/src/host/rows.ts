// Mappings between the store's records and the database rows the host keeps.

import { readAvatar } from '../avatar';
import type { AgentIdentity, ConnectionType, TaskResult } from '../types';
import { compact, isObject } from '../util/json';
import type { AgentConfigRow, TaskHistoryRow, TokenLedgerEntry } from './hostTypes';
import { cutText } from '../util/text';

const ROW_TITLE_CHARS = 100;

// What the interface keeps of an agent beyond its identity, in the row's config_json: the desk
// it sits at, the shift that the agent panel holds open and, for a command-line agent, the slug
// its runner and workspace are kept under and the tool its runner runs, so that all of them
// come back after a restart (the host hands the tool to the runner from the row).
export interface AgentRowExtras {
  deskId?: string;
  shift?: { timesheetId: string; quiskedOnAt: string };
  slug?: string;
  tool?: string;
}

const extrasText = (extras: AgentRowExtras): string | undefined =>
  extras.deskId || extras.shift || extras.slug || extras.tool
    ? JSON.stringify(
        compact({ deskId: extras.deskId || undefined, shift: extras.shift, slug: extras.slug || undefined, tool: extras.tool || undefined }),
      )
    : undefined;

// Whatever is unreadable is left out: the agent is restored without it.
export const readRowExtras = (text: string | null | undefined): AgentRowExtras => {
  let v: unknown;
  try {
    v = text == null ? null : JSON.parse(text);
  } catch {
    return {};
  }
  if (!isObject(v)) return {};
  const extras: AgentRowExtras = {};
  if (typeof v.deskId === 'string' && v.deskId !== '') extras.deskId = v.deskId;
  if (typeof v.slug === 'string' && v.slug !== '') extras.slug = v.slug;
  if (typeof v.tool === 'string' && v.tool !== '') extras.tool = v.tool;
  const shift = v.shift;
  if (isObject(shift) && typeof shift.timesheetId === 'string' && shift.timesheetId !== '' && typeof shift.quiskedOnAt === 'string') {
    extras.shift = { timesheetId: shift.timesheetId, quiskedOnAt: shift.quiskedOnAt };
  }
  return extras;
};

export const agentToRow = (
  identity: AgentIdentity,
  connectionType: ConnectionType | undefined,
  now: string,
  extras: AgentRowExtras = {},
): AgentConfigRow =>
  compact({
    id: identity.id,
    name: identity.name,
    role: identity.role,
    title: identity.title,
    department: identity.department,
    connection_type: connectionType ?? 'builtin',
    system_prompt: identity.systemPrompt,
    model: identity.model,
    provider: identity.provider,
    avatar_config: JSON.stringify({ color: identity.avatar.color, customisation: identity.avatar.customisation }),
    config_json: extrasText(extras),
    // The column is required; an external agent may register without saying when it was made.
    created_at: identity.createdAt ?? now,
    updated_at: now,
  });

// Throws when avatar_config is not JSON; the launch hydration reports that.
export const rowToAgent = (
  row: AgentConfigRow,
): { identity: AgentIdentity; connectionType: ConnectionType; extras: AgentRowExtras } => ({
  identity: compact({
    id: row.id,
    name: row.name,
    role: row.role,
    title: row.title ?? '',
    department: row.department ?? '',
    avatar: row.avatar_config == null ? readAvatar(null) : readAvatar(JSON.parse(row.avatar_config)),
    capabilities: [],
    model: row.model ?? undefined,
    provider: row.provider ?? undefined,
    systemPrompt: row.system_prompt ?? undefined,
    createdAt: row.created_at,
  }),
  connectionType: row.connection_type as ConnectionType,
  extras: readRowExtras(row.config_json),
});

// The row's title is the task's as the store holds it: the caller passes the stored entry,
// which keeps the title the task was assigned with when the result carries none.
export const taskToRow = (r: TaskResult, now: string): TaskHistoryRow =>
  compact({
    id: r.taskId,
    agent_id: r.agentId,
    title: r.title ? r.title : r.output ? cutText(r.output, ROW_TITLE_CHARS) : r.taskId,
    status: r.status,
    output: r.output,
    output_type: r.outputType,
    tokens_used: r.tokensUsed,
    cost_usd: r.cost,
    duration_ms: r.duration,
    started_at: r.timestamp,
    completed_at: r.status === 'completed' || r.status === 'failed' ? now : undefined,
  });

export const rowToTaskResult = (row: TaskHistoryRow): TaskResult => ({
  taskId: row.id,
  agentId: row.agent_id,
  title: row.title,
  status: row.status,
  output: row.output ?? '',
  outputType: row.output_type ?? 'text',
  tokensUsed: row.tokens_used,
  cost: row.cost_usd,
  duration: row.duration_ms,
  timestamp: row.started_at,
});

// Model and provider are the agent's, as far as the interface knows them.
export const ledgerRow = (
  r: TaskResult,
  id: string,
  now: string,
  agent: Pick<AgentIdentity, 'model' | 'provider'> = {},
): TokenLedgerEntry => ({
  id,
  agent_id: r.agentId,
  task_id: r.taskId,
  model: agent.model || 'unknown',
  provider: agent.provider || 'unknown',
  input_tokens: 0,
  output_tokens: 0,
  total_tokens: r.tokensUsed,
  cost_usd: r.cost,
  timestamp: now,
});
