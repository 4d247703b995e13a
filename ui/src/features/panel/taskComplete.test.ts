import { describe, expect, it } from 'vitest';
import type { TaskResult } from '../../types';
import { findCompletedTask, findFailedTask, parseTaskComplete, parseTaskFailed, taskFailedLine } from './taskComplete';

describe('parseTaskComplete', () => {
  it.each([
    ['[task-complete:1500:320:Write the post]', { duration: 1500, tokens: 320, title: 'Write the post' }],
    ['[task-complete:0:0:]', { duration: 0, tokens: 0, title: '' }],
    ['[task-complete:5:6:a]b: c]', { duration: 5, tokens: 6, title: 'a]b: c' }],
    ['[task-complete:5:6:x]]', { duration: 5, tokens: 6, title: 'x]' }],
    ['[task-complete:5:6:two\nlines]', null],
    ['[task-complete:5:6:x] trailing', null],
    ['[task-complete:1.5:6:x]', null],
    ['[task-complete:-1:6:x]', null],
    ['[task-complete:5:6]', null],
    ['Task assigned: x', null],
  ])('%j', (text, card) => expect(parseTaskComplete(text)).toEqual(card));
});

describe('findCompletedTask', () => {
  const task = (taskId: string, extra: Partial<TaskResult>): TaskResult => ({
    taskId, agentId: 'a', status: 'completed', output: '', outputType: 'text', tokensUsed: 10, cost: 0, duration: 100, timestamp: '', ...extra,
  });
  const tasks = [
    task('running', { status: 'in_progress' }),
    task('untitled', {}),
    task('first', { title: 'T' }),
    task('second', { title: 'T' }),
    task('other-figures', { title: 'U', tokensUsed: 11 }),
  ];
  it.each([
    [{ duration: 100, tokens: 10, title: 'T' }, 'first'],
    [{ duration: 100, tokens: 10, title: '' }, 'untitled'],
    [{ duration: 100, tokens: 10, title: 'U' }, undefined],
    [{ duration: 101, tokens: 10, title: 'T' }, undefined],
  ])('%j -> %s', (card, id) => expect(findCompletedTask(tasks, card)?.taskId).toBe(id));

  it('matches an empty title to a task whose title is empty', () => {
    expect(findCompletedTask([task('e', { title: '' })], { duration: 100, tokens: 10, title: '' })?.taskId).toBe('e');
  });
});

describe('the failed task line', () => {
  it.each([
    [[1500, 320, 'Write the post', 'Ollama error: connection refused'], { duration: 1500, tokens: 320, title: 'Write the post', reason: 'Ollama error: connection refused' }],
    [[0, 0, '', ''], { duration: 0, tokens: 0, title: '', reason: '' }],
    // A reason over several lines stays whole; a title of two lines is kept to one.
    [[5, 6, 'two\nlines]', 'first\nsecond ] line'], { duration: 5, tokens: 6, title: 'two lines]', reason: 'first\nsecond ] line' }],
  ] as const)('%j reads back', ([d, t, title, reason], card) => expect(parseTaskFailed(taskFailedLine(d, t, title, reason))).toEqual(card));

  it.each(['[task-complete:5:6:x]', '[task-failed:5:6:x]', '[task-failed:5:6:x] trailing\nwhy', '[task-failed:-1:6:x]\nwhy'])(
    '%j is no failed task line',
    (text) => expect(parseTaskFailed(text)).toBeNull(),
  );

  it('opens the failed task, not a completed one with the same figures', () => {
    const base = { agentId: 'a', output: '', outputType: 'text', tokensUsed: 10, cost: 0, duration: 100, timestamp: '', title: 'T' };
    const tasks = [{ ...base, taskId: 'done', status: 'completed' }, { ...base, taskId: 'broke', status: 'failed' }];
    expect(findFailedTask(tasks, { duration: 100, tokens: 10, title: 'T' })?.taskId).toBe('broke');
  });
});
