// Mappings between the store's records and the database rows the host keeps.

import { readAvatar } from '../avatar';
import type { AgentIdentity, ConnectionType, TaskResult } from '../types';
import { compact } from '../util/json';
import type { AgentConfigRow, TaskHistoryRow, TokenLedgerEntry } from './hostTypes';

const ROW_TITLE_CHARS = 100;

export const agentToRow = (identity: AgentIdentity, connectionType: ConnectionType | undefined, now: string): AgentConfigRow =>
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
    created_at: identity.createdAt,
    updated_at: now,
  });

// Throws when avatar_config is not JSON; the launch hydration reports that.
export const rowToAgent = (row: AgentConfigRow): { identity: AgentIdentity; connectionType: ConnectionType } => ({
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
});

// The row's title is the result's own; a title the store kept from the pending task is not
// used here.
export const taskToRow = (r: TaskResult, now: string): TaskHistoryRow =>
  compact({
    id: r.taskId,
    agent_id: r.agentId,
    title: r.title ? r.title : r.output ? r.output.slice(0, ROW_TITLE_CHARS) : r.taskId,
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

export const ledgerRow = (r: TaskResult, id: string, now: string): TokenLedgerEntry => ({
  id,
  agent_id: r.agentId,
  task_id: r.taskId,
  model: 'unknown',
  provider: 'unknown',
  input_tokens: 0,
  output_tokens: 0,
  total_tokens: r.tokensUsed,
  cost_usd: r.cost,
  timestamp: now,
});
