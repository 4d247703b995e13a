// What the command-line agents section shows for each detected tool and hired agent.

import type { DetectedCLIAgent, ManagedAgentInfo } from '../../host/hostTypes';
import type { CliAuthOutcome } from '../../host/cliAuth';
import { runnerSlugOf } from '../../store/runnerSlugs';
import { PALETTE } from '../../theme';
import type { AgentState } from '../../types';

export type AuthStatus = 'checking' | 'authenticated' | 'needs_login' | 'timed_out' | 'not_found';

export interface DetectedRow {
  agent: DetectedCLIAgent;
  authStatus: AuthStatus;
}

export const AUTH_BADGES: Readonly<Record<AuthStatus, { text: string; colour: string }>> = {
  checking: { text: 'Checking...', colour: PALETTE.gold },
  authenticated: { text: 'Installed & authenticated', colour: PALETTE.forest },
  needs_login: { text: 'Installed, needs login', colour: PALETTE.brick },
  timed_out: { text: 'Auth check timed out', colour: PALETTE.brick },
  not_found: { text: 'Not found', colour: PALETTE.inkSoft },
};

const OUTCOME_STATUS: Readonly<Record<CliAuthOutcome, AuthStatus>> = {
  authenticated: 'authenticated',
  auth_failed: 'needs_login',
  timeout: 'timed_out',
};

export const authStatusOf = (outcome: CliAuthOutcome): AuthStatus => OUTCOME_STATUS[outcome];

// The rows shown while the checks run.
export const checkingRows = (agents: readonly DetectedCLIAgent[]): DetectedRow[] =>
  agents.map((agent) => ({ agent, authStatus: agent.available ? 'checking' : 'not_found' }));

export const INSTALL_HINTS: Readonly<Record<string, string>> = {
  claude: 'npm install -g @anthropic-ai/claude-code',
  codex: 'npm install -g @openai/codex',
};

export const installHint = (binary: string): string | undefined =>
  Object.prototype.hasOwnProperty.call(INSTALL_HINTS, binary) ? INSTALL_HINTS[binary] : undefined;

export const officeCliAgents = (agents: Iterable<AgentState>): AgentState[] =>
  [...agents].filter((a) => a.connectionType === 'cli_agent');

export const isRunnerRunning = (identity: { id: string; name: string }, runners: readonly ManagedAgentInfo[]): boolean =>
  runners.find((r) => r.slug === runnerSlugOf(identity))?.running === true;

// The token as shown until the user reveals it.
export const maskToken = (token: string): string => '•'.repeat(token.length);
