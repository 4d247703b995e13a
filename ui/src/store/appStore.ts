// The interface's one state store. Actions are thin over the pure transitions; an action
// for an unknown agent leaves the state object as it was and notifies nobody.

import { create } from 'zustand';
import { DEFAULT_OFFICE_LAYOUT, type OfficeLayout } from '../office/geom/layout';
import type {
  ActivityEntry,
  AgentIdentity,
  AgentState,
  AgentStatus,
  AgentTab,
  AppPage,
  BoardStatus,
  BoardTask,
  ChatMessage,
  ConnectionType,
  CurrentTask,
  DefaultModel,
  IncomingIdentity,
  PunchRecord,
  TaskAssignment,
  TaskResult,
} from '../types';
import { newId } from '../util/id';
import { nowIso } from '../util/time';
import * as t from './transitions';

export interface AppStoreState {
  agents: ReadonlyMap<string, AgentState>;
  activityFeed: ActivityEntry[];
  selectedAgentId: string | null;
  currentPage: AppPage;
  mapmakerLayout: OfficeLayout;
  defaultModel: DefaultModel | null;
  activeAgentTab: AgentTab;
  // Counts the tab requests, so that asking again for the tab last asked for still reaches
  // the agent panel, whose tab on screen may have changed meanwhile.
  agentTabRequests: number;
  highlightedTaskId: string | null;
}

export interface AppStoreActions {
  registerAgent: (identity: IncomingIdentity, deskId: string, connectionType?: ConnectionType) => void;
  reconnectAgent: (identity: IncomingIdentity, deskId: string, connectionType?: ConnectionType) => void;
  updateStatus: (id: string, status: AgentStatus, currentTask?: CurrentTask | null) => void;
  handlePunch: (punch: PunchRecord) => void;
  addTaskResult: (result: TaskResult) => void;
  addPendingTask: (agentId: string, task: TaskAssignment) => void;
  addChatMessage: (agentId: string, message: ChatMessage) => void;
  addActivity: (entry: Omit<ActivityEntry, 'id'>) => void;
  selectAgent: (id: string | null) => void;
  setCurrentPage: (page: AppPage) => void;
  setMapmakerLayout: (layout: OfficeLayout) => void;
  setDefaultModel: (model: DefaultModel | null) => void;
  setActiveAgentTab: (tab: AgentTab) => void;
  setHighlightedTaskId: (taskId: string | null) => void;
  updateTaskStatus: (taskId: string, status: BoardStatus) => void;
  updateAgentIdentity: (id: string, patch: Partial<AgentIdentity>) => void;
  duplicateAgent: (id: string) => AgentIdentity | null;
  // Replaces the whole agents map in one step; for launch code that rebuilds it from a copy.
  replaceAgents: (agents: ReadonlyMap<string, AgentState>) => void;
  getAgent: (id: string) => AgentState | undefined;
  getAllTasks: () => BoardTask[];
}

export type AppStore = AppStoreState & AppStoreActions;

export const initialAppState = (): AppStoreState => ({
  agents: new Map(),
  activityFeed: [],
  selectedAgentId: null,
  currentPage: 'Office',
  mapmakerLayout: DEFAULT_OFFICE_LAYOUT,
  defaultModel: null,
  activeAgentTab: 'Chat',
  agentTabRequests: 0,
  highlightedTaskId: null,
});

export const useAppStore = create<AppStore>()((set, get) => {
  // Applies a transition's agents map, or nothing at all when it answered null.
  const setAgents = (next: ReadonlyMap<string, AgentState> | null) => {
    if (next) set({ agents: next });
  };
  return {
    ...initialAppState(),
    registerAgent: (identity, deskId, connectionType) =>
      set({ agents: t.withRegistered(get().agents, identity, deskId, connectionType, nowIso()) }),
    reconnectAgent: (identity, deskId, connectionType) =>
      set({ agents: t.withReconnected(get().agents, identity, deskId, connectionType, nowIso()) }),
    updateStatus: (id, status, currentTask) => setAgents(t.withStatus(get().agents, id, status, currentTask, nowIso())),
    handlePunch: (punch) => setAgents(t.withPunch(get().agents, punch)),
    addTaskResult: (result) => setAgents(t.withTaskResult(get().agents, result)),
    addPendingTask: (agentId, task) => setAgents(t.withPendingTask(get().agents, agentId, task)),
    addChatMessage: (agentId, message) => setAgents(t.withChatMessage(get().agents, agentId, message)),
    addActivity: (entry) => set({ activityFeed: t.withActivity(get().activityFeed, { ...entry, id: newId() }) }),
    selectAgent: (selectedAgentId) => set({ selectedAgentId }),
    setCurrentPage: (currentPage) => set({ currentPage }),
    setMapmakerLayout: (mapmakerLayout) => set({ mapmakerLayout }),
    setDefaultModel: (defaultModel) => set({ defaultModel }),
    setActiveAgentTab: (activeAgentTab) => set((s) => ({ activeAgentTab, agentTabRequests: s.agentTabRequests + 1 })),
    setHighlightedTaskId: (highlightedTaskId) => set({ highlightedTaskId }),
    updateTaskStatus: (taskId, status) => setAgents(t.withTaskStatus(get().agents, taskId, status)),
    updateAgentIdentity: (id, patch) => setAgents(t.withIdentity(get().agents, id, patch)),
    duplicateAgent: (id) => {
      const copy = t.withDuplicate(get().agents, id, get().mapmakerLayout, newId(), nowIso());
      if (!copy) return null;
      set({ agents: copy.agents, selectedAgentId: copy.identity.id });
      return copy.identity;
    },
    replaceAgents: (agents) => set({ agents }),
    getAgent: (id) => get().agents.get(id),
    getAllTasks: () => t.allTasks(get().agents),
  };
});
