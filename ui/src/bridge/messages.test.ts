import { describe, expect, it } from 'vitest';
import { readAgentMessage, readIdentity, readStatusUpdate, readTaskResult } from './messages';

const identity = { id: 'x1', name: 'X', role: 'coder', title: 'Dev', department: 'Engineering' };
const result = {
  taskId: 't', agentId: 'x1', status: 'completed', output: 'ok', outputType: 'text',
  tokensUsed: 5, cost: 0.01, duration: 10, timestamp: 'ts',
};

describe('agent message readers refuse what the store could not hold', () => {
  it.each([
    ['a message that is not an object', () => readAgentMessage('hello')],
    ['a message without type', () => readAgentMessage({ payload: {} })],
    ['a register payload that is a list', () => readIdentity([identity])],
    ['a register without id', () => readIdentity({ ...identity, id: '' })],
    ['a register with a numeric name', () => readIdentity({ ...identity, name: 7 })],
    ['an unknown status', () => readStatusUpdate({ agentId: 'x1', status: 'dancing' })],
    ['a current task with text progress', () => readStatusUpdate({ agentId: 'x1', status: 'working', currentTask: { taskId: 't', title: 'T', progress: '50' } })],
    ['a result with text tokens', () => readTaskResult({ ...result, tokensUsed: '5' })],
    ['a result with negative cost', () => readTaskResult({ ...result, cost: -1 })],
    ['a result with an object output', () => readTaskResult({ ...result, output: { html: '<b>' } })],
  ])('%s', (_, read) => expect(read).toThrow(/invalid/));
});

describe('readIdentity', () => {
  it('keeps known fields, drops bad ones and repairs a bad colour', () => {
    const got = readIdentity({
      ...identity,
      avatar: { color: 'url(evil)', customisation: { skinTone: 1 } },
      capabilities: ['read_only', 3, null],
      model: 42,
      createdAt: 'c',
      extra: 'ignored',
    });
    expect(got).toEqual({ ...identity, avatar: { color: '#2D8B46' }, capabilities: ['read_only'], createdAt: 'c' });
  });

  it('leaves an absent avatar absent for the store to default', () => {
    expect(readIdentity(identity).avatar).toBeUndefined();
  });
});

describe('readStatusUpdate', () => {
  it.each([
    [150, 100],
    [-3, 0],
    [42.6, 43],
  ])('progress %d is held as %d', (given, held) => {
    const u = readStatusUpdate({ agentId: 'x1', status: 'working', currentTask: { taskId: 't', title: 'T', progress: given } });
    expect(u.currentTask!.progress).toBe(held);
  });

  it('treats a null current task as none', () => {
    expect(readStatusUpdate({ agentId: 'x1', status: 'working', currentTask: null }).currentTask).toBeUndefined();
  });
});

describe('readTaskResult', () => {
  it('takes an absent output as empty text and an absent type as text', () => {
    const { output: _o, outputType: _t, ...rest } = result;
    expect(readTaskResult(rest)).toMatchObject({ output: '', outputType: 'text' });
  });
});
