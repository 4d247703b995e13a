import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppState, useAppStore } from './appStore';

const store = useAppStore;
const identity = { id: 'a', name: 'Ada', role: 'writer', title: 'W', department: 'Marketing' };

beforeEach(() => store.setState(initialAppState()));

describe('appStore', () => {
  it.each([
    ['updateStatus', () => store.getState().updateStatus('x', 'working')],
    ['handlePunch', () => store.getState().handlePunch({ agentId: 'x', type: 'quisk_on', timestamp: 't' })],
    ['updateAgentIdentity', () => store.getState().updateAgentIdentity('x', { name: 'n' })],
    ['duplicateAgent', () => expect(store.getState().duplicateAgent('x')).toBeNull()],
  ])('%s on a missing agent keeps the state object and notifies nobody', (_, act) => {
    store.getState().registerAgent(identity, 'desk-1');
    const before = store.getState();
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    act();
    unsubscribe();
    expect(listener).not.toHaveBeenCalled();
    expect(store.getState()).toBe(before);
  });

  it('builds a new agents map on every change', () => {
    store.getState().registerAgent(identity, 'desk-1');
    const first = store.getState().agents;
    store.getState().updateStatus('a', 'working');
    expect(store.getState().agents).not.toBe(first);
    expect(first.get('a')!.status).toBe('offline');
  });

  it('duplicates into the store and selects the copy', () => {
    store.getState().registerAgent(identity, 'desk-1', 'websocket');
    const copy = store.getState().duplicateAgent('a')!;
    expect(store.getState().selectedAgentId).toBe(copy.id);
    expect(copy.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(store.getState().getAgent(copy.id)).toMatchObject({ deskId: 'desk-2', connectionType: 'websocket' });
  });

  it('gives each activity entry an id and puts it first', () => {
    const add = store.getState().addActivity;
    add({ agentId: 'a', agentName: 'Ada', type: 'chat', message: 'one', timestamp: 't' });
    add({ agentId: 'a', agentName: 'Ada', type: 'chat', message: 'two', timestamp: 't' });
    const feed = store.getState().activityFeed;
    expect(feed.map((e) => e.message)).toEqual(['two', 'one']);
    expect(feed[0].id).not.toBe(feed[1].id);
  });
});
