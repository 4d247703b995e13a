// Records the screens pass between them. Times are ISO 8601 UTC texts unless a message
// supplies its own.

export const AGENT_STATUSES = [
  'quisked_on',
  'working',
  'blocked',
  'break',
  'error',
  'offline',
  'quisked_off',
] as const;
export type AgentStatus = (typeof AGENT_STATUSES)[number];

// "offline" and "quisked_off" count as absent from the office; every other status as present.
export const isAbsent = (status: string): boolean => status === 'offline' || status === 'quisked_off';

export type ConnectionType = 'builtin' | 'websocket' | 'cli_agent';

// An external agent may report any text; the interface itself writes only these.
export type TaskStatus = 'in_progress' | 'completed' | 'failed' | 'partial';
export type BoardStatus = 'queued' | 'in_progress' | 'completed' | 'failed';
export type OutputType = 'text' | 'markdown' | 'json';
export type TaskPriority = 'low' | 'medium' | 'high' | 'urgent';

export type AppPage = 'Office' | 'Dashboard' | 'Hire' | 'Settings';

export const AGENT_TABS = ['Chat', 'Tasks', 'Timesheet'] as const;
export type AgentTab = (typeof AGENT_TABS)[number];

export const AGENT_ROLES = [
  'writer',
  'researcher',
  'coder',
  'analyst',
  'designer',
  'reviewer',
  'assistant',
  'custom',
] as const;

export interface AvatarCustomisation {
  skinTone: string;
  hairStyle: string;
  hairColor: string;
  outfitType: string;
  outfitColor: string;
  accessory: string;
}

export interface AgentAvatar {
  color: string;
  customisation?: AvatarCustomisation;
}

export interface AgentIdentity {
  id: string;
  name: string;
  role: string;
  title: string;
  department: string;
  avatar: AgentAvatar;
  capabilities?: string[];
  model?: string;
  provider?: string;
  systemPrompt?: string;
  createdAt?: string;
}

// A registration may arrive without an avatar; the store gives it the default one.
export type IncomingIdentity = Omit<AgentIdentity, 'avatar'> & { avatar?: AgentAvatar };

export interface CurrentTask {
  taskId: string;
  title: string;
  progress: number;
}

export interface TaskResult {
  taskId: string;
  agentId: string;
  title?: string;
  status: string;
  output: string;
  outputType: string;
  tokensUsed: number;
  cost: number;
  duration: number;
  timestamp: string;
}

export interface TaskAssignment {
  id: string;
  title: string;
  description: string;
  priority: TaskPriority;
  outputFormat?: OutputType;
  assignedAt: string;
}

export type ChatSender = 'ceo' | 'agent' | 'system';

export interface ChatMessage {
  id: string;
  agentId: string;
  sender: ChatSender;
  message: string;
  timestamp: string;
}

export type ActivityType =
  | 'quisk_on'
  | 'quisk_off'
  | 'task_start'
  | 'task_complete'
  | 'task_fail'
  | 'error'
  | 'status_change'
  | 'chat'
  | 'system';

export interface ActivityEntry {
  id: string;
  agentId: string;
  agentName: string;
  type: ActivityType;
  message: string;
  timestamp: string;
}

export interface PunchRecord {
  agentId: string;
  type: string;
  timestamp: string;
}

export interface BoardTask {
  taskId: string;
  agentId: string;
  agentName: string;
  agentColor: string;
  title: string;
  status: BoardStatus;
  duration: number;
  cost: number;
  tokensUsed: number;
  output: string;
  timestamp: string;
}

export interface AgentState {
  identity: AgentIdentity;
  status: AgentStatus;
  deskId: string;
  connectionType?: ConnectionType;
  tokensUsedToday: number;
  costToday: number;
  lastActivityAt: string;
  chatHistory: ChatMessage[];
  taskHistory: TaskResult[];
  currentTask?: CurrentTask;
  quiskedOnAt?: string;
}

export type AgentMap = ReadonlyMap<string, AgentState>;

export interface DefaultModel {
  provider: string;
  model: string;
}
