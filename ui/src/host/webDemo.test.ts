import { beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../testing/fakeHost';

let seed: (typeof import('./webDemo'))['seedWebDemoData'];
let store: (typeof import('../store/appStore'))['useAppStore'];

beforeEach(async () => {
  removeFakeHost();
  seed = (await import('./webDemo')).seedWebDemoData;
  store = (await import('../store/appStore')).useAppStore;
});

describe('seedWebDemoData', () => {
  it('fills the office with the five demo agents', () => {
    seed();
    const s = store.getState();
    const rows = [...s.agents.values()].map((a) => [a.identity.id, a.deskId, a.status, a.tokensUsedToday, a.costToday, a.taskHistory.length]);
    expect(rows).toEqual([
      ['agent-001', 'desk-1', 'quisked_on', 12_400, 0.74, 9],
      ['agent-002', 'desk-9', 'working', 38_600, 2.32, 7],
      ['agent-003', 'desk-5', 'break', 9_800, 0.59, 7],
      ['agent-004', 'desk-13', 'error', 7_400, 0.47, 6],
      ['agent-005', 'desk-2', 'offline', 0, 0, 4],
    ]);
    expect(s.getAllTasks()).toHaveLength(33);
    expect(s.agents.get('agent-002')!.currentTask).toEqual({ taskId: 'task-001', title: 'Literature review on quantum computing', progress: 42 });
    expect(s.agents.get('agent-001')!.chatHistory.map((c) => [c.id, c.sender])).toEqual([['chat-001', 'agent'], ['chat-002', 'ceo'], ['chat-003', 'agent']]);
    expect(s.activityFeed.map((e) => e.type)).toEqual(['quisk_on', 'task_start', 'status_change', 'error', 'quisk_off']);
    expect(s.activityFeed[3].message).toBe('Lena Novak encountered an error: API rate limit exceeded');
    const board = s.getAllTasks();
    expect(board.find((t) => t.taskId === 'demo-q2')).toMatchObject({ title: 'Review pull request #247', status: 'queued' });
    expect(board.find((t) => t.taskId === 'task-001')).toMatchObject({ title: 'Literature review on quantum computing', status: 'in_progress' });
  });

  it('leaves a store that already holds agents alone', () => {
    store.getState().registerAgent({ id: 'a', name: 'A', role: 'r', title: '', department: '' }, 'desk-3');
    seed();
    expect([...store.getState().agents.keys()]).toEqual(['a']);
  });

  it('does nothing in host mode', async () => {
    window.__quiskonHost = Object.freeze({ invoke: async () => null, listen: async () => () => {}, emit: async () => {} });
    vi.resetModules();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    (await import('./webDemo')).seedWebDemoData();
    expect((await import('../store/appStore')).useAppStore.getState().agents.size).toBe(0);
    expect(info).toHaveBeenCalledOnce();
    removeFakeHost();
  });
});
