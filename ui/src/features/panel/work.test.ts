import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../../testing/fakeHost';
import type { AgentState, ConnectionType } from '../../types';

let host: FakeHost;
let work: typeof import('./work');
let store: (typeof import('../../store/appStore'))['useAppStore'];
vi.spyOn(console, 'info').mockImplementation(() => {});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// `config`: whether load_agent_config finds a file for the agent.
const setUp = async (connectionType: ConnectionType | undefined, config: boolean, status = 'quisked_on') => {
  host = installFakeHost({
    load_agent_config: () => {
      if (!config) throw 'Agent config not found: a1';
      return { identity: { id: 'a1' } };
    },
  });
  work = await import('./work');
  store = (await import('../../store/appStore')).useAppStore;
  store.getState().registerAgent({ id: 'a1', name: 'Ada', role: 'writer', title: 'W', department: 'D' }, 'desk-1', connectionType);
  if (status !== 'offline') store.getState().updateStatus('a1', status as AgentState['status']);
};
const agent = () => store.getState().getAgent('a1')!;
const chat = () => agent().chatHistory.map((m) => [m.sender, m.message]);
const pending = () => agent().taskHistory.map((t) => [t.title, t.status, t.outputType]);

afterEach(removeFakeHost);

describe('runsBuiltin', () => {
  it.each([
    ['builtin', false, true, 0],
    ['websocket', true, true, 1],
    ['websocket', false, false, 1],
    ['cli_agent', false, false, 1],
    [undefined, true, true, 1],
  ] as const)('%s with config %s -> %s, asking the host %i times', async (type, config, builtin, asks) => {
    await setUp(type, config);
    expect(await work.runsBuiltin(agent())).toBe(builtin);
    expect(host.callsOf('load_agent_config')).toEqual(Array(asks).fill({ agentId: 'a1' }));
  });
});

describe('sendChatLine', () => {
  it('starts a task-like line on the built-in engine with the exact arguments', async () => {
    await setUp('builtin', false);
    expect(await work.sendChatLine(agent(), '  Write a post about the launch  ')).toBe(true);
    const [args] = host.callsOf('execute_task');
    expect(args).toEqual({ agentId: 'a1', taskId: expect.stringMatching(UUID), taskTitle: 'Write a post about the launch', taskDescription: 'Write a post about the launch' });
    expect(agent().taskHistory[0].taskId).toBe(args.taskId);
    expect(pending()).toEqual([['Write a post about the launch', 'in_progress', 'text']]);
    expect(chat()).toEqual([['ceo', 'Write a post about the launch'], ['system', 'Task assigned: Write a post about the launch']]);
    expect(host.emitted).toEqual([]);
  });

  it('sends a task-like line to an external agent as assign_task', async () => {
    await setUp('websocket', false);
    const line = `Please ${'x'.repeat(60)}`;
    await work.sendChatLine(agent(), line);
    const [{ event, payload }] = host.emitted as Array<{ event: string; payload: { agent_id: string; payload: { task: { id: string } } } }>;
    expect(event).toBe('agent-command');
    expect(payload).toEqual({
      agent_id: 'a1',
      payload: {
        type: 'assign_task',
        agentId: 'a1',
        task: { id: expect.stringMatching(UUID), title: `${line.slice(0, 47)}…`, description: line, priority: 'medium', outputFormat: 'text' },
      },
    });
    expect(agent().taskHistory[0].taskId).toBe(payload.payload.task.id);
    expect(host.callsOf('execute_task')).toEqual([]);
  });

  it('turns a plain line for a built-in agent into a task without a "Task assigned" line', async () => {
    await setUp('builtin', false);
    await work.sendChatLine(agent(), 'hello');
    expect(host.callsOf('execute_task')).toEqual([{ agentId: 'a1', taskId: expect.stringMatching(UUID), taskTitle: 'hello', taskDescription: 'hello' }]);
    expect(pending()).toEqual([['hello', 'in_progress', 'text']]);
    expect(chat()).toEqual([['ceo', 'hello']]);
  });

  it('chats with an external agent and records only the user line', async () => {
    await setUp('websocket', false);
    await work.sendChatLine(agent(), 'hello');
    expect(host.emitted).toEqual([
      { event: 'agent-command', payload: { agent_id: 'a1', payload: { type: 'chat', agentId: 'a1', message: 'hello', expectResponse: true } } },
    ]);
    expect(chat()).toEqual([['ceo', 'hello']]);
    expect(agent().taskHistory).toEqual([]);
  });

  it('runs a websocket agent that has a configuration file on the built-in engine', async () => {
    await setUp('websocket', true);
    await work.sendChatLine(agent(), 'hello');
    expect(host.callsOf('execute_task')).toHaveLength(1);
    expect(host.emitted).toEqual([]);
  });

  it.each(['offline', 'quisked_off'])('tells that a %s agent gets nothing', async (status) => {
    await setUp('builtin', true, status);
    expect(await work.sendChatLine(agent(), 'Write the report now')).toBe(true);
    expect(chat()).toEqual([['ceo', 'Write the report now'], ['system', '⚠️ Ada is offline. Messages will not be delivered.']]);
    expect(host.calls.filter((c) => c.cmd !== 'load_agent_config')).toEqual([]);
    expect(host.emitted).toEqual([]);
  });

  it('does nothing for a blank line', async () => {
    await setUp('builtin', false);
    expect(await work.sendChatLine(agent(), '   ')).toBe(false);
    expect(chat()).toEqual([]);
  });

  it('keeps only the user line when execute_task fails, and rejects with the host text', async () => {
    await setUp('builtin', false);
    host.answers.execute_task = () => {
      throw 'Vault is locked. Please unlock the vault first.';
    };
    await expect(work.sendChatLine(agent(), 'Write it')).rejects.toBe('Vault is locked. Please unlock the vault first.');
    expect(chat()).toEqual([['ceo', 'Write it']]);
    expect(agent().taskHistory).toEqual([]);
  });
});

describe('assignTask', () => {
  const form = { title: '  Quarterly report ', description: ' numbers ', priority: 'urgent', outputFormat: 'markdown' } as const;

  it('passes only title and description to the built-in engine', async () => {
    await setUp('builtin', false);
    await work.assignTask(agent(), form);
    const [args] = host.callsOf('execute_task');
    expect(args).toEqual({ agentId: 'a1', taskId: expect.stringMatching(UUID), taskTitle: 'Quarterly report', taskDescription: 'numbers' });
    expect(agent().taskHistory).toMatchObject([{ taskId: args.taskId, title: 'Quarterly report', status: 'in_progress', outputType: 'markdown' }]);
    expect(chat()).toEqual([]);
  });

  it('sends the whole task to an external agent', async () => {
    await setUp('cli_agent', false);
    await work.assignTask(agent(), form);
    expect(host.emitted).toEqual([
      {
        event: 'agent-command',
        payload: {
          agent_id: 'a1',
          payload: { type: 'assign_task', agentId: 'a1', task: { id: expect.stringMatching(UUID), title: 'Quarterly report', description: 'numbers', priority: 'urgent', outputFormat: 'markdown' } },
        },
      },
    ]);
    expect(pending()).toEqual([['Quarterly report', 'in_progress', 'markdown']]);
  });

  // When the result of a quick task came before the command's answer, the task was listed
  // twice: once done, once in progress for ever.
  it('records a task whose result came before the answer once, done, under its title', async () => {
    await setUp('builtin', false);
    host.answers.execute_task = (args) => {
      store.getState().addTaskResult({
        taskId: args.taskId as string, agentId: 'a1', status: 'completed', output: 'Tasting notes are in notes/tea.md.',
        outputType: 'text', tokensUsed: 5, cost: 0, duration: 10, timestamp: '2026-03-01T10:00:00.000Z',
      });
      return null;
    };
    await work.assignTask(agent(), { ...form, title: 'Taste the sencha' });
    expect(agent().taskHistory.map((t) => [t.title, t.status, t.output])).toEqual([
      ['Taste the sencha', 'completed', 'Tasting notes are in notes/tea.md.'],
    ]);
  });

  it('adds no pending task when execute_task fails', async () => {
    await setUp(undefined, true);
    host.answers.execute_task = () => {
      throw 'Agent config not found: a1';
    };
    await expect(work.assignTask(agent(), form)).rejects.toBe('Agent config not found: a1');
    expect(agent().taskHistory).toEqual([]);
  });
});

describe('in web mode', () => {
  beforeEach(() => {
    removeFakeHost();
  });

  it('treats an agent without connection type as external and only logs the command', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    work = await import('./work');
    store = (await import('../../store/appStore')).useAppStore;
    store.getState().registerAgent({ id: 'a1', name: 'Ada', role: 'writer', title: 'W', department: 'D' }, 'desk-1');
    store.getState().updateStatus('a1', 'quisked_on');
    await work.sendChatLine(agent(), 'Draft the summary');
    expect(warn).toHaveBeenCalledWith('Cannot send agent commands in web mode');
    expect(pending()).toEqual([['Draft the summary', 'in_progress', 'text']]);
  });
});
