import { describe, expect, it } from 'vitest';
import { buildAssignTask, isTaskLike } from './taskLike';

describe('isTaskLike', () => {
  it.each([
    ['write a blog post', true],
    ['Write a blog post', true],
    ['write: the intro', true],
    ['writer of the year', false],
    ['  fix it   ', false], // under 10 characters once trimmed
    ['please help me out', true],
    ['pleased to meet you', false],
    ['Can you check the logs', true],
    ['i need you to review this', true],
    ['hello there, how are you', false],
    ['go ahead and ship it', true],
    ['summarise the meeting', true],
  ])('%j -> %s', (line, expected) => expect(isTaskLike(line)).toBe(expected));
});

describe('buildAssignTask', () => {
  it.each([
    ['x'.repeat(50), 'x'.repeat(50)],
    ['x'.repeat(51), `${'x'.repeat(47)}…`],
  ])('title of a %#-th line', (line, title) => {
    const cmd = buildAssignTask(line, 'agent-7');
    expect(cmd).toMatchObject({
      type: 'assign_task',
      agentId: 'agent-7',
      task: { title, description: line, priority: 'medium', outputFormat: 'text' },
    });
    expect(cmd.task.id).toMatch(/^[0-9a-f-]{36}$/);
  });
});
