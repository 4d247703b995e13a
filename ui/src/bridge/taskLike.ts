// Whether a chat line reads like a task, and the task command built from one.

import { newId } from '../util/id';
import { shortenText } from '../util/text';

export interface AssignTaskCommand {
  type: 'assign_task';
  agentId: string;
  task: {
    id: string;
    title: string;
    description: string;
    priority: 'low' | 'medium' | 'high' | 'urgent';
    outputFormat: 'text' | 'markdown' | 'json';
  };
}

export interface ChatCommand {
  type: 'chat';
  agentId: string;
  message: string;
  expectResponse: true;
}

export const TASK_LIKE_PATTERNS: readonly RegExp[] = [
  /^(write|create|draft|make|build|generate|design|research|analyze|analyse|review|summarize|summarise|edit|fix|update|refactor|test|deploy|send|schedule|prepare|compile|translate|proofread)\b/i,
  /^(can you|could you|please|i need you to|i want you to|go ahead and)\s/i,
];

const MIN_TASK_CHARS = 10;
const MAX_TITLE_CHARS = 50;

export const isTaskLike = (line: string): boolean => {
  const trimmed = line.trim();
  return trimmed.length >= MIN_TASK_CHARS && TASK_LIKE_PATTERNS.some((p) => p.test(trimmed));
};

// A task's title made from a chat line: the line itself, or its start and "…" when long.
export const taskTitle = (line: string): string =>
  shortenText(line, MAX_TITLE_CHARS, MAX_TITLE_CHARS - 3, '…');

export const buildAssignTask = (line: string, agentId: string): AssignTaskCommand => ({
  type: 'assign_task',
  agentId,
  task: {
    id: newId(),
    title: taskTitle(line),
    description: line,
    priority: 'medium',
    outputFormat: 'text',
  },
});
