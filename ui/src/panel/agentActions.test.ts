import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';

let host: FakeHost;
let actions: typeof import('./agentActions');
let store: (typeof import('../store/appStore'))['useAppStore'];

beforeEach(async () => {
  host = installFakeHost();
  actions = await import('./agentActions');
  store = (await import('../store/appStore')).useAppStore;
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

  it('writes a duplicate through with the source connection type and selects it', async () => {
    actions.duplicateWithWriteThrough(store.getState().getAgent('a')!);
    await settle();
    const id = store.getState().selectedAgentId!;
    expect(id).not.toBe('a');
    expect(host.callsOf('db_save_agent_config')[0].config).toMatchObject({ id, name: 'Ada (Copy)', connection_type: 'websocket' });
  });
});
