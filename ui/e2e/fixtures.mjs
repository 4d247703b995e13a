// Records the fake host answers with, shared by the browser tests of first use.

export const ok = (value) => ({ ok: value });

// A database row of a built-in agent, as db_load_all_agents answers it.
export const agentRow = (id, name) => ({
  id, name, role: 'writer', title: 'Staff Writer', department: 'Marketing', connection_type: 'builtin', endpoint: null,
  system_prompt: null, model: 'm', provider: 'anthropic', daily_token_budget: null, daily_cost_budget: null,
  avatar_config: null, config_json: null, created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
});
