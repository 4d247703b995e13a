// The three hires. Each writes what the agent needs, seats it, registers it in the store and
// writes its row through. The built-in hires answer the notice to show (null on success).

import { saveAgentConfig, startManagedAgent, vaultExists, vaultListProviders } from '../../host/commands';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { writeThroughAgent } from '../../host/writeThrough';
import { chooseDesk } from '../../office/geom/seating';
import { agentSlug, QUISKON_DIR } from '../../util/slug';
import { useAppStore } from '../../store/appStore';
import { keepRunnerSlug, keepRunnerTool, runnerSlugOf } from '../../store/runnerSlugs';
import { deskForNewAgent } from '../../store/transitions';
import type { AgentIdentity, DefaultModel } from '../../types';
import { errorText } from '../../util/errors';
import { newId } from '../../util/id';
import { nowIso } from '../../util/time';
import { OLLAMA } from '../vault/catalogue';
import { missingKeyNotice, NO_FREE_DESK } from './cards';
import { cliIdentity, type CliHireForm } from './cliHire';
import { draftAgentConfig, draftIdentity, type HireDraft } from './draft';
import { type AgentTemplate, onModel, templateAgentConfig, templateIdentity, templateModel } from './templates';

const store = () => useAppStore.getState();

// The first desk of the current layout that no agent holds, in the agent's department when
// one is free there: the scene draws an agent at its own desk.
const freeDesk = (department: string): string | undefined => {
  const { agents, mapmakerLayout } = store();
  return chooseDesk(mapmakerLayout, new Set([...agents.values()].map((a) => a.deskId)), department);
};

// Seats and registers a built-in agent whose configuration file is written; the row's
// write-through is left to finish on its own.
const enterOffice = (identity: AgentIdentity, deskId: string, message: string) => {
  const s = store();
  s.registerAgent(identity, deskId, 'builtin');
  void writeThroughAgent(identity, 'builtin');
  s.addActivity({ agentId: identity.id, agentName: identity.name, type: 'status_change', message, timestamp: nowIso() });
};

// The providers that have a stored key; none without a vault, and null when the vault is closed.
export const keyProviders = async (): Promise<string[] | null> => {
  try {
    return (await vaultListProviders()).map((k) => k.provider);
  } catch (e) {
    if (!(await vaultExists().catch(() => true))) return [];
    throw e;
  }
};

// Hires `t` on its own model, or on `fallback` (the default model) when its provider has no key.
export const hireFromTemplate = async (t: AgentTemplate, fallback: DefaultModel | null = null): Promise<string | null> => {
  try {
    const keys = t.provider === OLLAMA ? null : await keyProviders();
    const model = templateModel(t, keys, fallback);
    if (model === null) return missingKeyNotice(t.provider);
    const hired = onModel(t, model);
    const id = newId();
    const deskId = freeDesk(t.department);
    if (deskId === undefined) return NO_FREE_DESK;
    await saveAgentConfig(templateAgentConfig(hired, id));
    enterOffice(templateIdentity(hired, id, nowIso()), deskId, `${t.name} hired from template`);
    store().setCurrentPage('Office');
    return null;
  } catch (e) {
    return errorText(e);
  }
};

// No key check here: a custom agent may be built before its provider's key is stored.
export const hireFromDraft = async (draft: HireDraft): Promise<string | null> => {
  try {
    const id = newId();
    const deskId = freeDesk(draft.department);
    if (deskId === undefined) return NO_FREE_DESK;
    await saveAgentConfig(draftAgentConfig(draft, id));
    enterOffice(draftIdentity(draft, id, nowIso()), deskId, `${draft.name} hired (custom build)`);
    store().setCurrentPage('Office');
    return null;
  } catch (e) {
    return errorText(e);
  }
};

// The refusal of a command-line hire whose name gives the slug of one already working here: the
// two would share one runner and one workspace.
export const slugTakenText = (name: string, slug: string): string =>
  `An agent called "${slug}" already works here. Give ${name} another name.`;

// A command-line agent has no configuration file; its bridge runner is started under the
// agent's slug, which the agent keeps from now on, and runs the tool it was hired with; a
// runner that does not start leaves the hire in place.
export const hireCliAgent = async (tool: DetectedCLIAgent, form: CliHireForm): Promise<AgentIdentity> => {
  const identity = cliIdentity(tool, form, newId(), nowIso());
  const slug = agentSlug(identity.name);
  const taken = [...store().agents.values()].some((a) => a.connectionType === 'cli_agent' && runnerSlugOf(a.identity) === slug);
  if (taken) throw new Error(slugTakenText(identity.name, slug));
  keepRunnerSlug(identity.id, slug);
  keepRunnerTool(identity.id, tool.binary_name);
  store().registerAgent(identity, deskForNewAgent(store().agents, store().mapmakerLayout, identity.department), 'cli_agent');
  await writeThroughAgent(identity, 'cli_agent');
  try {
    const pid = await startManagedAgent(slug, QUISKON_DIR, identity.id);
    console.info(`Bridge runner started for ${slug}, PID: ${pid}`);
  } catch (e) {
    console.warn(`Could not auto-start bridge runner: ${errorText(e)}`);
  }
  store().addActivity({
    agentId: identity.id,
    agentName: identity.name,
    type: 'system',
    message: `${identity.name} has been hired!`,
    timestamp: identity.createdAt ?? nowIso(),
  });
  return identity;
};
