// What the feed, the identity card and the tabs do to the store beyond one action.

import { loadAgentConfig, saveAgentConfig } from '../../host/commands';
import type { AgentConfig } from '../../host/hostTypes';
import { writeThroughAgent } from '../../host/writeThrough';
import { useAppStore } from '../../store/appStore';
import type { AgentIdentity, AgentState } from '../../types';
import { errorText } from '../../util/errors';
import { tabForActivity } from './activity';

const store = useAppStore.getState;

// An entry of an agent the store does not hold opens nothing.
export const openAgentFromActivity = (entry: { agentId: string; type: string }): void => {
  const s = store();
  if (!s.agents.has(entry.agentId)) return;
  if (s.currentPage !== 'Office') s.setCurrentPage('Office');
  s.setActiveAgentTab(tabForActivity(entry.type));
  s.selectAgent(entry.agentId);
};

// A task of the board opens its agent on the Tasks tab, with the task's card opened and in view.
export const openTaskOfAgent = (agentId: string, taskId: string): void => {
  openAgentFromActivity({ agentId, type: 'task_start' });
  if (store().agents.has(agentId)) store().setHighlightedTaskId(taskId);
};

export type IdentityEdit = Pick<AgentIdentity, 'name' | 'title' | 'role' | 'department' | 'systemPrompt'>;

// The agent's configuration file with the edit applied: the built-in engine reads its name,
// title, role, department and system prompt from there.
export const withIdentityEdit = (config: AgentConfig, edit: IdentityEdit): AgentConfig => ({
  ...config,
  identity: { ...config.identity, name: edit.name, title: edit.title, role: edit.role, department: edit.department },
  system_prompt: { ...config.system_prompt, content: edit.systemPrompt ?? '' },
});

// An agent without a file (an external agent, a copy) has nothing to update; a failed write is
// logged and leaves the file as it was.
const writeEditToConfig = async (agentId: string, edit: IdentityEdit): Promise<void> => {
  let config: AgentConfig | null;
  try {
    config = await loadAgentConfig(agentId);
  } catch {
    return;
  }
  if (!config) return;
  try {
    await saveAgentConfig(withIdentityEdit(config, edit));
  } catch (e) {
    console.error('Saving the agent configuration failed:', errorText(e));
  }
};

// The values as typed, untrimmed, go to the store, the database row and, so that the built-in
// engine works with what the user saved, the agent's configuration file.
export const saveIdentityEdit = (agent: AgentState, edit: IdentityEdit): Promise<void> => {
  store().updateAgentIdentity(agent.identity.id, edit);
  void writeThroughAgent({ ...agent.identity, ...edit }, agent.connectionType);
  return writeEditToConfig(agent.identity.id, edit);
};

export const duplicateWithWriteThrough = (agent: AgentState): void => {
  const copy = store().duplicateAgent(agent.identity.id);
  if (copy) void writeThroughAgent(copy, agent.connectionType);
};
