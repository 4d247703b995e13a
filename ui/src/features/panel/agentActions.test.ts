import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../../testing/fakeHost';

let host: FakeHost;
let actions: typeof import('./agentActions');
let store: (typeof import('../../store/appStore'))['useAppStore'];

beforeEach(async () => {
  host = installFakeHost();
  actions = await import('./agentActions');
  store = (await import('../../store/appStore')).useAppStore;
  store.getState().registerAgent({ id: 'a', name: 'Ada', role: 'writer', title: 'W', department: 'D', createdAt: 'c' }, 'desk-1', 'websocket');
});
afterEach(removeFakeHost);

describe('openAgentFromActivity', () => {
  it.each([
    ['chat', 'Chat'],
    ['task_fail', 'Tasks'],
    ['task_complete', 'Tasks'],
    ['task_start', 'Tasks'],
    ['quisk_on', 'Chat'],
    ['something', 'Chat'],
  ])('%s opens the agent on %s, on the Office page', (type, tab) => {
    store.getState().setCurrentPage('Dashboard');
    const requests = store.getState().agentTabRequests;
    actions.openAgentFromActivity({ agentId: 'a', type });
    const s = store.getState();
    expect([s.currentPage, s.activeAgentTab, s.selectedAgentId, s.agentTabRequests]).toEqual(['Office', tab, 'a', requests + 1]);
  });

  it('opens nothing for an agent the store does not hold', () => {
    store.getState().setCurrentPage('Hire');
    const before = store.getState();
    actions.openAgentFromActivity({ agentId: 'gone', type: 'chat' });
    expect(store.getState()).toBe(before);
  });
});

describe('identity', () => {
  it('saves an edit exactly as typed to the store and the row, with the agent connection type', async () => {
    const edit = { name: '', title: ' T ', role: 'coder', department: 'Ops', systemPrompt: 'Be brief' };
    actions.saveIdentityEdit(store.getState().getAgent('a')!, edit);
    await settle();
    expect(store.getState().getAgent('a')!.identity).toMatchObject(edit);
    expect(host.callsOf('db_save_agent_config')[0].config).toMatchObject({
      id: 'a', name: '', title: ' T ', role: 'coder', department: 'Ops', system_prompt: 'Be brief', connection_type: 'websocket',
    });
  });

  // The engine reads the configuration file, which kept the old name and prompt after an edit.
  it('writes an edit into the agent\'s configuration file too, leaving the rest of it', async () => {
    const config = {
      identity: { id: 'a', name: 'Ada', role: 'writer', title: 'W', department: 'D' },
      model: { provider: 'openai', model: 'gpt-4o-mini' },
      preferences: { max_concurrent_tasks: 1, daily_token_budget: 100, tools: ['file_system'] },
      system_prompt: { content: 'Old prompt' },
      avatar: null,
    };
    host.answers.load_agent_config = () => config;
    const edit = { name: 'Ada Byron', title: 'Poet', role: 'writer', department: 'Arts', systemPrompt: 'Write verse' };
    await actions.saveIdentityEdit(store.getState().getAgent('a')!, edit);
    expect(host.callsOf('load_agent_config')).toEqual([{ agentId: 'a' }]);
    expect(host.callsOf('save_agent_config')).toEqual([{
      config: {
        ...config,
        identity: { id: 'a', name: 'Ada Byron', role: 'writer', title: 'Poet', department: 'Arts' },
        system_prompt: { content: 'Write verse' },
      },
    }]);
  });

  it.each([
    ['has no file', () => Promise.reject('Agent config not found: a')],
    ['answers nothing', () => null],
  ])('writes no configuration file for an agent that %s', async (_, answer) => {
    host.answers.load_agent_config = answer;
    await actions.saveIdentityEdit(store.getState().getAgent('a')!, { name: 'N', title: 'T', role: 'writer', department: 'D' });
    expect(host.callsOf('save_agent_config')).toEqual([]);
    expect(host.callsOf('db_save_agent_config')).toHaveLength(1);
  });

  it('writes a duplicate through with the source connection type and selects it', async () => {
    actions.duplicateWithWriteThrough(store.getState().getAgent('a')!);
    await settle();
    const id = store.getState().selectedAgentId!;
    expect(id).not.toBe('a');
    expect(host.callsOf('db_save_agent_config')[0].config).toMatchObject({ id, name: 'Ada (Copy)', connection_type: 'websocket' });
  });
});
