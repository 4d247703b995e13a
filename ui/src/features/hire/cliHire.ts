// The command-line hire: its choices, the texts of its selection layout and the agent it
// creates.

import type { DetectedCLIAgent } from '../../host/hostTypes';
import { PALETTE } from '../../theme';
import type { AgentIdentity } from '../../types';

export type CliHireMode = 'first_launch' | 'settings';

export type CliHireStep =
  | 'select'
  | 'checking'
  | 'auth_failed'
  | 'auth_timeout'
  | 'logging_in'
  | 'customise'
  | 'hiring'
  | 'success';

export const CLI_HIRE_ROLES = [
  { value: 'coder', label: 'Coder' },
  { value: 'writer', label: 'Writer' },
  { value: 'researcher', label: 'Researcher' },
  { value: 'assistant', label: 'Assistant' },
  { value: 'custom', label: 'Custom' },
] as const;

export const CLI_HIRE_DEPARTMENTS = ['Engineering', 'Marketing', 'Research', 'Operations', 'General'] as const;

export const CLI_TITLE = 'CLI Agent';

export interface CliHireForm {
  name: string;
  title: string;
  role: string;
  department: string;
}

export const initialCliForm = (name = ''): CliHireForm => ({ name, title: CLI_TITLE, role: 'coder', department: 'Engineering' });

export const availableTools = (tools: readonly DetectedCLIAgent[]): DetectedCLIAgent[] => tools.filter((t) => t.available);

export const selectionTitle = (mode: CliHireMode, available: readonly DetectedCLIAgent[]): string => {
  if (mode === 'settings') return 'Hire a New Agent';
  if (available.length === 1) return `We found ${available[0].display_name}`;
  return available.length > 1 ? 'Your first hire is ready' : 'Hire your first agent';
};

const INSTALL_HINT = 'Install a CLI agent to get started.';

export const selectionText = (mode: CliHireMode, available: readonly DetectedCLIAgent[]): string => {
  if (available.length === 0) return INSTALL_HINT;
  if (mode === 'settings') return 'Select a CLI tool to create a new agent.';
  const found = available.length === 1 ? available[0].display_name : 'CLI agents';
  return `Quisk On detected ${found} on your machine. Hire them as your first employee — they'll use your existing subscription.`;
};

// The name the agent is hired under: the typed one trimmed, else the tool's own.
export const hireName = (form: CliHireForm, tool: DetectedCLIAgent | undefined): string =>
  form.name.trim() || (tool?.display_name ?? '');

export const cliIdentity = (tool: DetectedCLIAgent, form: CliHireForm, id: string, now: string): AgentIdentity => ({
  id,
  name: hireName(form, tool),
  role: form.role,
  title: form.title.trim() || CLI_TITLE,
  department: form.department,
  avatar: { color: tool.provider === 'anthropic' ? PALETTE.forest : PALETTE.sky },
  capabilities: ['code', 'chat'],
  provider: tool.provider,
  model: '',
  createdAt: now,
});
