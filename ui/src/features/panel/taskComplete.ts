// The system chat line that marks a completed task, and the task a card of it opens.

import type { TaskResult } from '../../types';

export interface TaskCompleteCard {
  duration: number;
  tokens: number;
  title: string;
}

// The title runs to the last "]" and may hold "]" itself; "." stops at line breaks, so a text
// with one never has this form.
const TASK_COMPLETE_LINE = /^\[task-complete:(\d+):(\d+):(.*)\]$/;

export const parseTaskComplete = (text: string): TaskCompleteCard | null => {
  const m = TASK_COMPLETE_LINE.exec(text);
  return m ? { duration: Number(m[1]), tokens: Number(m[2]), title: m[3] } : null;
};

// The first completed task, in list order, with the card's figures and title.
export const findCompletedTask = (tasks: readonly TaskResult[], card: TaskCompleteCard): TaskResult | undefined =>
  tasks.find(
    (t) =>
      t.status === 'completed' && t.duration === card.duration && t.tokensUsed === card.tokens && (t.title ?? '') === card.title,
  );
