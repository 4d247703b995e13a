import { afterEach, describe, expect, it, vi } from 'vitest';
import { allTasks } from '../../store/transitions';
import { agent, agentMap } from '../../testing/agents';
import type { BoardStatus } from '../../types';
import { acceptsDrop, boardColumns, cardDetail, newestFirst } from './board';

const board = allTasks(
  agentMap(
    agent('a1', 'Al', [
      { taskId: 'q-old', status: 'in_progress', tokensUsed: 0, duration: 0, timestamp: '2026-03-01T09:00:00.000Z' },
      { taskId: 'done', status: 'completed', timestamp: '2026-03-01T10:00:00.000Z' },
      { taskId: 'partial', status: 'partial', timestamp: '2026-03-01T11:00:00.000Z' },
      { taskId: 'bad', status: 'failed', timestamp: '2026-03-01T12:00:00.000Z' },
    ]),
    agent('b1', 'Bo', [
      { taskId: 'q-new', status: 'in_progress', tokensUsed: 0, duration: 0, timestamp: '2026-03-02T09:00:00.000Z' },
      { taskId: 'q-undated', status: 'in_progress', tokensUsed: 0, duration: 0, timestamp: 'later' },
      { taskId: 'working', status: 'in_progress', tokensUsed: 5, duration: 0, timestamp: '2026-03-02T08:00:00+02:00' },
    ]),
  ),
);

describe('boardColumns', () => {
  it('sorts by derived status, newest first, with undated tasks last', () => {
    const columns = boardColumns(board);
    expect(Object.fromEntries(Object.entries(columns).map(([k, list]) => [k, list.map((t) => t.taskId)]))).toEqual({
      queued: ['q-new', 'q-old', 'q-undated'],
      in_progress: ['working', 'partial'],
      completed: ['done'],
      failed: ['bad'],
    });
  });
});

describe('newestFirst', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps the order of equal times, undated last among themselves too', () => {
    const items = ['b@2026-03-01T10:00:00Z', 'x@never', 'a@2026-03-01T10:00:00Z', 'c@2026-03-02T00:00:00Z', 'y@'].map((s) => {
      const [id, timestamp] = s.split('@');
      return { id, timestamp };
    });
    expect(newestFirst(items).map((i) => i.id)).toEqual(['c', 'b', 'a', 'x', 'y']);
  });

  // Parsing inside the comparator took seconds for a board of 10k tasks.
  it('parses each timestamp once', () => {
    const parse = vi.spyOn(Date, 'parse');
    const items = Array.from({ length: 1000 }, (_, i) => ({ timestamp: new Date(Date.UTC(2026, 0, 1, 0, (i * 7919) % 1000)).toISOString() }));
    parse.mockClear();
    newestFirst(items);
    expect(parse).toHaveBeenCalledTimes(1000);
  });
});

describe('acceptsDrop', () => {
  it.each<[string, string, BoardStatus, boolean]>([
    ['queued onto In Progress', 'q-old', 'in_progress', true],
    ['in progress onto Queued', 'partial', 'queued', true],
    ['onto its own column', 'q-old', 'queued', false],
    ['onto Completed', 'q-old', 'completed', false],
    ['onto Failed', 'working', 'failed', false],
    ['a completed task', 'done', 'queued', false],
    ['a failed task', 'bad', 'in_progress', false],
    ['a task the board does not list', 'nope', 'queued', false],
  ])('%s: %s', (_, taskId, target, accepted) => expect(acceptsDrop(board, taskId, target)).toBe(accepted));
});

describe('cardDetail', () => {
  it.each([
    [0, 0, null],
    [65_000, 0.5, '1m 5s · $0.50'],
    [65_000, 0, '1m 5s'],
    [0, 0.004, '$0.00'],
  ])('duration %i, cost %d -> %s', (duration, cost, text) => expect(cardDetail({ duration, cost })).toBe(text));
});
