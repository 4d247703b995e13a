// The slug that a command-line agent's runner and workspace are kept under, by agent id: the
// slug of its hire, so that a later rename leaves the agent with its runner and its files. The
// agent's database row carries it across a restart.

import { agentSlug } from '../util/slug';

const kept = new Map<string, string>();

export const keepRunnerSlug = (agentId: string, slug: string): void => {
  kept.set(agentId, slug);
};

export const keptRunnerSlug = (agentId: string): string | undefined => kept.get(agentId);

// The program of the tool a command-line agent was hired with, which its runner runs.
const tools = new Map<string, string>();
export const keepRunnerTool = (agentId: string, binary: string): void => {
  tools.set(agentId, binary);
};
export const keptRunnerTool = (agentId: string): string | undefined => tools.get(agentId);

// An agent hired before slugs were kept goes by its name.
export const runnerSlugOf = (identity: { id: string; name: string }): string => kept.get(identity.id) ?? agentSlug(identity.name);
