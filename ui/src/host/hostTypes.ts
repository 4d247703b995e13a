// Results and arguments of host commands, with the host's snake_case keys.

export interface AgentConfigRow {
  id: string;
  name: string;
  role: string;
  title?: string | null;
  department?: string | null;
  connection_type: string;
  endpoint?: string | null;
  system_prompt?: string | null;
  model?: string | null;
  provider?: string | null;
  daily_token_budget?: number | null;
  daily_cost_budget?: number | null;
  avatar_config?: string | null;
  config_json?: string | null;
  created_at?: string;
  updated_at: string;
}

export interface TaskHistoryRow {
  id: string;
  agent_id: string;
  title: string;
  description?: string | null;
  status: string;
  output?: string | null;
  output_type?: string | null;
  tokens_used: number;
  cost_usd: number;
  duration_ms: number;
  started_at: string;
  completed_at?: string | null;
}

export interface TokenLedgerEntry {
  id: string;
  agent_id: string;
  task_id?: string | null;
  model: string;
  provider: string;
  input_tokens: number;
  output_tokens: number;
  total_tokens: number;
  cost_usd: number;
  timestamp: string;
}

export interface AgentConfig {
  identity: { id: string; name: string; role: string; title: string; department: string };
  model: { provider: string; model: string };
  preferences: {
    max_concurrent_tasks: number;
    daily_token_budget?: number | null;
    daily_cost_budget?: number | null;
    tools: string[];
  };
  system_prompt: { content: string };
  avatar?: {
    skin_tone: string;
    hair_style: string;
    hair_color: string;
    outfit_type: string;
    outfit_color: string;
    accessory: string;
  } | null;
}

export interface ProviderInfo {
  provider: string;
  label: string;
  masked_key: string;
  added_at: string;
}

export interface ConnectionTestResult {
  success: boolean;
  latency_ms: number;
  error: string | null;
}

export interface BackupInfo {
  valid: boolean;
  version: number;
  size_bytes: number;
}

export interface DetectedCLIAgent {
  binary_name: string;
  binary_path: string;
  display_name: string;
  provider: string;
  available: boolean;
}

export interface ManagedAgentInfo {
  slug: string;
  pid: number;
  running: boolean;
  started_at: string;
}
