// Timesheets that the agent panel opened with Quisk On and has not closed yet, by agent id.
// They live for the whole run, apart from the store, so that an agent registering again does not
// lose its open shift. The agent's database row carries the open one across a restart.

const open = new Map<string, string>();

export const openTimesheetOf = (agentId: string): string | undefined => open.get(agentId);

// An empty id forgets the agent's entry.
export const keepOpenTimesheet = (agentId: string, timesheetId: string): void => {
  if (timesheetId) open.set(agentId, timesheetId);
  else open.delete(agentId);
};

export const forgetOpenTimesheet = (agentId: string): void => {
  open.delete(agentId);
};
