// The task board: the store's board tasks in columns by derived status, and which drops
// the board hands on to the store.

import { formatCost, formatDuration } from '../../util/format';
import { PALETTE } from '../../theme';
import type { BoardStatus, BoardTask } from '../../types';

export interface BoardColumn {
  status: BoardStatus;
  label: string;
  accent: string;
}

export const BOARD_COLUMNS: readonly BoardColumn[] = [
  { status: 'queued', label: 'Queued', accent: PALETTE.gold },
  { status: 'in_progress', label: 'In Progress', accent: PALETTE.sky },
  { status: 'completed', label: 'Completed', accent: PALETTE.forest },
  { status: 'failed', label: 'Failed', accent: PALETTE.brick },
];

// Work not yet finished can be moved; only these columns take a card.
export const isMovable = (status: BoardStatus): boolean => status === 'queued' || status === 'in_progress';

// A task's time as a sort key; a timestamp that does not parse sorts last.
export const sortTime = (timestamp: string): number => {
  const at = Date.parse(timestamp);
  return Number.isNaN(at) ? -Infinity : at;
};

// Newest first, each timestamp parsed once (not at every comparison); the sort is stable.
export const newestFirst = <T extends { timestamp: string }>(items: readonly T[]): T[] =>
  items
    .map((item) => ({ item, at: sortTime(item.timestamp) }))
    .sort((a, b) => (a.at === b.at ? 0 : b.at > a.at ? 1 : -1))
    .map((k) => k.item);

// Each column newest first.
export const boardColumns = (tasks: readonly BoardTask[]): Record<BoardStatus, BoardTask[]> => {
  const columns: Record<BoardStatus, BoardTask[]> = { queued: [], in_progress: [], completed: [], failed: [] };
  for (const t of tasks) columns[t.status].push(t);
  for (const status of Object.keys(columns) as BoardStatus[]) columns[status] = newestFirst(columns[status]);
  return columns;
};

// Whether a drop of `taskId` on the `target` column changes the task's stored status.
export const acceptsDrop = (tasks: readonly BoardTask[], taskId: string, target: BoardStatus): boolean => {
  if (!isMovable(target)) return false;
  const task = tasks.find((t) => t.taskId === taskId);
  return task !== undefined && isMovable(task.status) && task.status !== target;
};

// "1m 5s · $0.50"; either part is left out when zero, and the line when both are.
export const cardDetail = (t: Pick<BoardTask, 'duration' | 'cost'>): string | null => {
  const parts = [t.duration !== 0 ? formatDuration(t.duration) : null, t.cost !== 0 ? formatCost(t.cost) : null];
  const shown = parts.filter((p) => p !== null);
  return shown.length === 0 ? null : shown.join(' · ');
};
