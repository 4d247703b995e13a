// Records and answers the fake host answers with, shared by the browser tests and the browser benches.

export const ok = (value) => ({ ok: value });

// The fake host's answers for an empty office that has finished onboarding.
export const OFFICE_ANSWERS = {
  db_load_all_agents: ok([]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  db_quisk_on: ok('ts-1'),
  is_onboarding_complete: ok(true),
};

// A database row of a built-in agent, as db_load_all_agents answers it.
export const agentRow = (id, name) => ({
  id, name, role: 'writer', title: 'Staff Writer', department: 'Marketing', connection_type: 'builtin', endpoint: null,
  system_prompt: null, model: 'm', provider: 'anthropic', daily_token_budget: null, daily_cost_budget: null,
  avatar_config: null, config_json: null, created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
});

// An office layout of `desks` Engineering desks (desk-1, desk-2, ...), `perRow` a row three cells apart, a row of
// cells for the heads between the rows of desks, all in one zone.
export const deskRowsLayout = (desks, perRow) => {
  const rows = Math.ceil(desks / perRow);
  return {
    version: 1,
    gridWidth: 3 * perRow + 2,
    gridHeight: 3 * rows + 5,
    tileSize: 32,
    desks: Array.from({ length: desks }, (_, i) => ({ id: `desk-${i + 1}`, gridX: 2 + 3 * (i % perRow), gridY: 3 + 3 * Math.floor(i / perRow), department: 'Engineering' })),
    zones: [{ id: 'zone-eng', label: 'Engineering', gridX: 1, gridY: 2, width: 3 * perRow, height: 3 * rows + 1, color: '#4A9BD9' }],
    punchQuisk: { gridX: 1, gridY: 3 * rows + 2 },
    createdAt: '2026-03-01T00:00:00.000Z',
    modifiedAt: '2026-03-01T00:00:00.000Z',
  };
};
