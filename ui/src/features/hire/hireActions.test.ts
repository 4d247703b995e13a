import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { type FakeHost, installFakeHost, removeFakeHost } from '../../testing/fakeHost';
import { newHireDraft } from './draft';

let host: FakeHost;
let actions: typeof import('./hireActions');
let store: typeof import('../../store/appStore').useAppStore;
let templates: typeof import('./templates').HIRE_TEMPLATES;
const info = vi.spyOn(console, 'info').mockImplementation(() => {});
const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});

const keys = (...providers: string[]) => () =>
  providers.map((provider) => ({ provider, label: provider, masked_key: 'sk-...abc', added_at: '2026-03-01T00:00:00Z' }));

const fillDesks = () => {
  for (const d of store.getState().mapmakerLayout.desks) {
    store.getState().registerAgent({ id: `held-${d.id}`, name: 'H', role: 'r', title: '', department: '' }, d.id);
  }
};

beforeEach(async () => {
  host = installFakeHost({ vault_list_providers: keys('anthropic') });
  actions = await import('./hireActions');
  store = (await import('../../store/appStore')).useAppStore;
  templates = (await import('./templates')).HIRE_TEMPLATES;
  store.setState({ currentPage: 'Hire' });
  info.mockClear();
  warn.mockClear();
});
afterEach(removeFakeHost);

const blogWriter = () => templates.find((t) => t.id === 'blog-writer')!;
const emailDrafter = () => templates.find((t) => t.id === 'email-drafter')!;

describe('hireFromTemplate', () => {
  it('writes the configuration, then seats, registers and writes the row of the agent', async () => {
    expect(await actions.hireFromTemplate(blogWriter())).toBeNull();
    expect(host.calls.map((c) => c.cmd)).toEqual(['vault_list_providers', 'save_agent_config', 'db_save_agent_config']);
    const { config } = host.callsOf('save_agent_config')[0] as { config: { identity: { id: string } } };
    const id = config.identity.id;
    expect(config).toEqual({
      identity: { id, name: 'Blog Writer', role: 'writer', title: 'Senior Content Writer', department: 'Marketing' },
      model: { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' },
      preferences: { max_concurrent_tasks: 1, daily_token_budget: 100_000, daily_cost_budget: 5, tools: ['file_system'] },
      system_prompt: { content: blogWriter().systemPrompt },
      avatar: { skin_tone: 'tone-3', hair_style: 'bob', hair_color: 'auburn', outfit_type: 'blazer', outfit_color: 'forest', accessory: 'glasses' },
    });
    const s = store.getState();
    const agent = s.agents.get(id)!;
    expect([agent.deskId, agent.status, agent.connectionType, agent.identity.avatar.color]).toEqual(['desk-1', 'offline', 'builtin', '#2D8B46']);
    expect(s.activityFeed.map((e) => [e.agentId, e.agentName, e.type, e.message])).toEqual([
      [id, 'Blog Writer', 'status_change', 'Blog Writer hired from template'],
    ]);
    expect(s.currentPage).toBe('Office');
    expect(host.callsOf('db_save_agent_config')[0]).toMatchObject({ config: { id, connection_type: 'builtin' } });
  });

  it('hires the same template twice as two agents at two desks', async () => {
    await actions.hireFromTemplate(blogWriter());
    await actions.hireFromTemplate(blogWriter());
    const agents = [...store.getState().agents.values()];
    expect(agents.map((a) => [a.identity.name, a.deskId])).toEqual([['Blog Writer', 'desk-1'], ['Blog Writer', 'desk-2']]);
    expect(agents[0].identity.id).not.toBe(agents[1].identity.id);
  });

  it.each([
    ['no key for the provider', keys('anthropic'), true, 'Add an OpenAI API key first (Settings > API Keys)', ['vault_list_providers']],
    ['a closed vault', () => Promise.reject('Vault is locked'), true, 'Vault is locked', ['vault_list_providers', 'vault_exists']],
    ['no vault at all', () => Promise.reject('Vault is locked'), false, 'Add an OpenAI API key first (Settings > API Keys)', ['vault_list_providers', 'vault_exists']],
  ])('stops with a notice on %s and writes nothing', async (_, answer, exists, notice, calls) => {
    host.answers.vault_list_providers = answer;
    host.answers.vault_exists = () => exists;
    expect(await actions.hireFromTemplate(emailDrafter())).toBe(notice);
    expect(host.calls.map((c) => c.cmd)).toEqual(calls);
    expect(store.getState().agents.size).toBe(0);
    expect(store.getState().currentPage).toBe('Hire');
  });

  it.each([
    ['no vault', () => Promise.reject('Vault is locked')],
    ['a vault without that key', keys('google')],
  ])('hires on the default Ollama model with %s', async (_, answer) => {
    host.answers.vault_list_providers = answer;
    host.answers.vault_exists = () => false;
    expect(await actions.hireFromTemplate(blogWriter(), { provider: 'ollama', model: 'llama3' })).toBeNull();
    const { config } = host.callsOf('save_agent_config')[0] as { config: { model: unknown; identity: { id: string } } };
    expect(config.model).toEqual({ provider: 'ollama', model: 'llama3' });
    const agent = store.getState().agents.get(config.identity.id)!;
    expect([agent.identity.name, agent.identity.provider, agent.identity.model]).toEqual(['Blog Writer', 'ollama', 'llama3']);
  });

  it('registers nothing when the configuration is refused', async () => {
    host.answers.save_agent_config = () => Promise.reject('IO error: Permission denied (os error 13)');
    expect(await actions.hireFromTemplate(blogWriter())).toBe('IO error: Permission denied (os error 13)');
    expect(host.calls.map((c) => c.cmd)).toEqual(['vault_list_providers', 'save_agent_config']);
    expect([store.getState().agents.size, store.getState().activityFeed.length]).toEqual([0, 0]);
  });
});

describe('both built-in hires with every desk held', () => {
  it.each([
    ['template', () => actions.hireFromTemplate(blogWriter())],
    ['draft', () => actions.hireFromDraft({ ...newHireDraft(), name: 'Ada' })],
  ])('%s: no desk, no write', async (_, hire) => {
    fillDesks();
    expect(await hire()).toBe('No available desks. Remove an existing agent first.');
    expect(host.callsOf('save_agent_config')).toEqual([]);
    expect(store.getState().agents.size).toBe(15);
  });
});

describe('hireFromDraft', () => {
  it('asks for no key and enters the office with the custom-build line', async () => {
    const draft = { ...newHireDraft(), name: 'Ada', provider: 'openai', model: 'gpt-4o' };
    expect(await actions.hireFromDraft(draft)).toBeNull();
    expect(host.calls.map((c) => c.cmd)).toEqual(['save_agent_config', 'db_save_agent_config']);
    const [agent] = store.getState().agents.values();
    expect([agent.identity.name, agent.identity.title, agent.identity.avatar.color, agent.deskId]).toEqual(['Ada', 'Assistant', '#2C3E6B', 'desk-1']);
    expect(store.getState().activityFeed[0].message).toBe('Ada hired (custom build)');
    expect(store.getState().currentPage).toBe('Office');
  });
});

describe('hireCliAgent', () => {
  const codex: DetectedCLIAgent = { binary_name: 'codex', binary_path: '/usr/bin/codex', display_name: 'Codex CLI', provider: 'openai', available: true };
  const form = { name: ' Code  Bot ', title: '', role: 'coder', department: 'Engineering' };

  it('writes the row, then starts the runner under the slug', async () => {
    host.answers.start_managed_agent = () => 4242;
    const identity = await actions.hireCliAgent(codex, form);
    expect(host.calls.map((c) => c.cmd)).toEqual(['db_save_agent_config', 'start_managed_agent']);
    expect(host.callsOf('start_managed_agent')).toEqual([{ agentSlug: 'code-bot', quiskonDir: '~/.quiskon', agentId: identity.id }]);
    expect(host.callsOf('db_save_agent_config')[0]).toMatchObject({
      config: { id: identity.id, name: 'Code  Bot', title: 'CLI Agent', connection_type: 'cli_agent', model: '', provider: 'openai' },
    });
    expect(info).toHaveBeenCalledWith('Bridge runner started for code-bot, PID: 4242');
    const agent = store.getState().agents.get(identity.id)!;
    // The first free desk of its department: the scene draws it where the panel says it sits.
    expect([agent.deskId, agent.connectionType, agent.identity.capabilities]).toEqual(['desk-5', 'cli_agent', ['code', 'chat']]);
    expect(host.callsOf('db_save_agent_config')[0]).toMatchObject({ config: { config_json: '{"deskId":"desk-5","slug":"code-bot","tool":"codex"}' } });
    expect(store.getState().activityFeed[0]).toMatchObject({
      agentId: identity.id, agentName: 'Code  Bot', type: 'system', message: 'Code  Bot has been hired!', timestamp: identity.createdAt,
    });
  });

  it('refuses a second hire whose name gives a slug already at work, before anything is written', async () => {
    host.answers.start_managed_agent = () => 4242;
    const first = await actions.hireCliAgent(codex, form);
    host.calls.length = 0;
    await expect(actions.hireCliAgent(codex, { ...form, name: 'code bot' })).rejects.toThrow(actions.slugTakenText('code bot', 'code-bot'));
    expect(host.calls).toEqual([]);
    expect([...store.getState().agents.keys()]).toEqual([first.id]);
    // Renamed, the first keeps the slug of its runner and workspace.
    store.getState().updateAgentIdentity(first.id, { name: 'Other' });
    await expect(actions.hireCliAgent(codex, form)).rejects.toThrow(actions.slugTakenText('Code  Bot', 'code-bot'));
  });

  it('keeps the hire when the runner does not start, and shares the first desk when all are held', async () => {
    fillDesks();
    host.answers.start_managed_agent = () => Promise.reject('Bridge runner not found');
    const identity = await actions.hireCliAgent(codex, form);
    expect(warn).toHaveBeenCalledWith('Could not auto-start bridge runner: Bridge runner not found');
    expect(store.getState().agents.get(identity.id)?.deskId).toBe('desk-1');
    expect(store.getState().activityFeed[0].message).toBe('Code  Bot has been hired!');
  });
});
