// Starts the bridge runner of a command-line hire under the slug it was hired with; a runner that
// does not start is only logged, and the agent stays offline.

import { startManagedAgent } from '../host/commands';
import { runnerSlugOf } from '../store/runnerSlugs';
import type { AgentState } from '../types';
import { errorText } from '../util/errors';
import { QUISKON_DIR } from '../util/slug';

export const startRunnerOf = async (agent: AgentState): Promise<void> => {
  const slug = runnerSlugOf(agent.identity);
  try {
    const pid = await startManagedAgent(slug, QUISKON_DIR, agent.identity.id);
    console.info(`Bridge runner started for ${slug}, PID: ${pid}`);
  } catch (e) {
    console.warn(`Could not start bridge runner for ${slug}: ${errorText(e)}`);
  }
};
