// The system chat lines that mark a completed and a failed task, and the task a card of one opens.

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

// The first task of `status`, in list order, with the card's figures and title.
const findTaskOfCard =
  (status: string) =>
  (tasks: readonly TaskResult[], card: TaskCompleteCard): TaskResult | undefined =>
    tasks.find(
      (t) => t.status === status && t.duration === card.duration && t.tokensUsed === card.tokens && (t.title ?? '') === card.title,
    );

export const findCompletedTask = findTaskOfCard('completed');

export interface TaskFailedCard extends TaskCompleteCard {
  reason: string;
}

// The first line as a completed task's, the reason on the lines after it. The title is kept to one line.
const TASK_FAILED_LINE = /^\[task-failed:(\d+):(\d+):(.*)\]\n([\s\S]*)$/;

export const taskFailedLine = (duration: number, tokens: number, title: string, reason: string): string =>
  `[task-failed:${duration}:${tokens}:${title.replace(/[\r\n]+/g, ' ')}]\n${reason}`;

export const parseTaskFailed = (text: string): TaskFailedCard | null => {
  const m = TASK_FAILED_LINE.exec(text);
  return m ? { duration: Number(m[1]), tokens: Number(m[2]), title: m[3], reason: m[4] } : null;
};

export const findFailedTask = findTaskOfCard('failed');
