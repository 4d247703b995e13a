import { describe, expect, it } from 'vitest';
import type { TaskResult } from '../types';
import { agentToRow, ledgerRow, readRowExtras, rowToAgent, rowToTaskResult, taskToRow } from './rows';

const NOW = '2026-03-02T09:00:00.000Z';
const identity = {
  id: 'a1',
  name: 'Ada',
  role: 'writer',
  title: 'Writer',
  department: 'Marketing',
  avatar: { color: '#4A9BD9' },
  capabilities: ['code'],
  createdAt: '2026-03-01T00:00:00.000Z',
};
const result = (extra: Partial<TaskResult> = {}): TaskResult => ({
  taskId: 't1',
  agentId: 'a1',
  status: 'completed',
  output: 'o'.repeat(150),
  outputType: 'markdown',
  tokensUsed: 10,
  cost: 0.1,
  duration: 500,
  timestamp: '2026-03-02T08:00:00.000Z',
  ...extra,
});

describe('agentToRow', () => {
  it('writes the row in column order, leaving absent fields out', () => {
    const row = agentToRow(identity, undefined, NOW);
    expect(Object.keys(row)).toEqual([
      'id', 'name', 'role', 'title', 'department', 'connection_type', 'avatar_config', 'created_at', 'updated_at',
    ]);
    expect(row).toMatchObject({ connection_type: 'builtin', avatar_config: '{"color":"#4A9BD9"}', updated_at: NOW });
    const { createdAt: _made, ...unknownAge } = identity;
    expect(agentToRow(unknownAge, 'websocket', NOW).created_at).toBe(NOW);
  });

  it('carries model, provider, prompt and the full avatar', () => {
    const customisation = { skinTone: 'tone-1', hairStyle: 'bob', hairColor: 'pink', outfitType: 'suit', outfitColor: 'navy', accessory: 'hat' };
    const row = agentToRow({ ...identity, model: 'm', provider: 'p', systemPrompt: 's', avatar: { color: '#000000', customisation } }, 'websocket', NOW);
    expect(row).toMatchObject({ connection_type: 'websocket', model: 'm', provider: 'p', system_prompt: 's' });
    expect(JSON.parse(row.avatar_config!)).toEqual({ color: '#000000', customisation });
  });

  it('keeps the desk, the open shift and the runner\'s slug in config_json, and reads them back', () => {
    const shift = { timesheetId: 'ts-1', quiskedOnAt: '2026-03-02T08:00:00.000Z' };
    const row = agentToRow(identity, 'builtin', NOW, { deskId: 'desk-4', shift });
    expect(row.config_json).toBe('{"deskId":"desk-4","shift":{"timesheetId":"ts-1","quiskedOnAt":"2026-03-02T08:00:00.000Z"}}');
    expect(Object.keys(row).indexOf('config_json')).toBe(Object.keys(row).indexOf('avatar_config') + 1);
    expect(rowToAgent(row).extras).toEqual({ deskId: 'desk-4', shift });
    const cli = agentToRow(identity, 'cli_agent', NOW, { deskId: 'desk-4', slug: 'code-bot', tool: 'claude' });
    expect(cli.config_json).toBe('{"deskId":"desk-4","slug":"code-bot","tool":"claude"}');
    expect(rowToAgent(cli).extras).toEqual({ deskId: 'desk-4', slug: 'code-bot', tool: 'claude' });
    expect(agentToRow(identity, 'builtin', NOW, { deskId: '' }).config_json).toBeUndefined();
  });

  it.each([
    ['absent', null, {}],
    ['not JSON', '{', {}],
    ['not an object', '[1]', {}],
    ['a desk only', '{"deskId":"desk-2"}', { deskId: 'desk-2' }],
    ['an empty desk and a shift without id', '{"deskId":"","shift":{"timesheetId":"","quiskedOnAt":"t"}}', {}],
    ['a desk of another type', '{"deskId":7}', {}],
    ['an empty slug and a slug of another type', '{"slug":""}', {}],
    ['a slug of another type', '{"slug":["a"]}', {}],
  ])('reads config_json %s', (_, text, extras) => expect(readRowExtras(text)).toEqual(extras));
});

describe('rowToAgent', () => {
  const row = { id: 'a1', name: 'Ada', role: 'writer', connection_type: 'cli_agent', created_at: 'c', updated_at: 'u' };
  it.each([
    ['no avatar_config: default avatar, nulls as empty', { ...row, title: null, department: null, avatar_config: null }, { color: '#2D8B46' }],
    ['a stored avatar', { ...row, avatar_config: '{"color":"#E8A828"}' }, { color: '#E8A828' }],
    ['a stored avatar with a bad colour', { ...row, avatar_config: '{"color":"javascript:"}' }, { color: '#2D8B46' }],
  ])('%s', (_, r, avatar) => {
    const { identity: id, connectionType } = rowToAgent(r);
    expect(id).toMatchObject({ title: '', department: '', avatar, capabilities: [], createdAt: 'c' });
    expect(connectionType).toBe('cli_agent');
  });

  it('throws for an avatar_config that is not JSON', () => {
    expect(() => rowToAgent({ ...row, avatar_config: '{' })).toThrow();
  });
});

describe('taskToRow', () => {
  it.each([
    ['own title', result({ title: 'T' }), 'T'],
    ['no title: the first 100 characters of the output', result(), 'o'.repeat(100)],
    ['empty title and output: the task id', result({ title: '', output: '' }), 't1'],
  ])('%s', (_, r, title) => expect(taskToRow(r, NOW).title).toBe(title));

  it.each([
    ['completed', NOW],
    ['failed', NOW],
    ['partial', undefined],
    ['in_progress', undefined],
  ])('status %s -> completed_at %s', (status, at) => {
    const row = taskToRow(result({ status }), NOW);
    expect(row.completed_at).toBe(at);
    expect('description' in row).toBe(false);
  });

  it('reads back what it wrote', () => {
    const r = result({ title: 'T' });
    expect(rowToTaskResult(taskToRow(r, NOW))).toEqual(r);
    expect(rowToTaskResult({ ...taskToRow(r, NOW), output: null, output_type: null })).toMatchObject({ output: '', outputType: 'text' });
  });
});

describe('ledgerRow', () => {
  it('records the tokens with the agent\'s model and provider', () => {
    expect(ledgerRow(result(), 'L', NOW, { model: 'gpt-4o-mini', provider: 'openai' })).toEqual({
      id: 'L', agent_id: 'a1', task_id: 't1', model: 'gpt-4o-mini', provider: 'openai',
      input_tokens: 0, output_tokens: 0, total_tokens: 10, cost_usd: 0.1, timestamp: NOW,
    });
  });

  it.each([
    ['no agent', undefined],
    ['an agent without model and provider', {}],
    ['empty texts (a command-line agent)', { model: '', provider: '' }],
  ])('records unknown for %s', (_, agent) =>
    expect(ledgerRow(result(), 'L', NOW, agent)).toMatchObject({ model: 'unknown', provider: 'unknown' }),
  );
});
