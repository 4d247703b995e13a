// What the feed, the identity card and the tabs do to the store beyond one action.

import { writeThroughAgent } from '../host/writeThrough';
import { useAppStore } from '../store/appStore';
import type { AgentIdentity, AgentState } from '../types';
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

export type IdentityEdit = Pick<AgentIdentity, 'name' | 'title' | 'role' | 'department' | 'systemPrompt'>;

// The values as typed, untrimmed. Only the store and the database row change: the built-in
// engine keeps reading the agent's configuration file.
export const saveIdentityEdit = (agent: AgentState, edit: IdentityEdit): void => {
  store().updateAgentIdentity(agent.identity.id, edit);
  void writeThroughAgent({ ...agent.identity, ...edit }, agent.connectionType);
};

export const duplicateWithWriteThrough = (agent: AgentState): void => {
  const copy = store().duplicateAgent(agent.identity.id);
  if (copy) void writeThroughAgent(copy, agent.connectionType);
};
