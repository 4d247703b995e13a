import { describe, expect, it } from 'vitest';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { providerBadge, roleIcon, shortModel } from './cards';
import { availableTools, cliIdentity, hireName, initialCliForm, selectionText, selectionTitle } from './cliHire';

const tool = (binary_name: string, display_name: string, provider = 'anthropic', available = true): DetectedCLIAgent => ({
  binary_name, binary_path: `/usr/bin/${binary_name}`, display_name, provider, available,
});
const claude = tool('claude', 'Claude Code');
const codex = tool('codex', 'Codex CLI', 'openai');
const aider = tool('aider', 'Aider', 'various', false);

describe('selection texts', () => {
  it.each([
    ['first_launch', [claude, aider], 'We found Claude Code',
      "Quisk On detected Claude Code on your machine. Hire them as your first employee — they'll use your existing subscription."],
    ['first_launch', [claude, codex], 'Your first hire is ready',
      "Quisk On detected CLI agents on your machine. Hire them as your first employee — they'll use your existing subscription."],
    ['first_launch', [aider], 'Hire your first agent', 'Install a CLI agent to get started.'],
    ['settings', [claude], 'Hire a New Agent', 'Select a CLI tool to create a new agent.'],
    ['settings', [], 'Hire a New Agent', 'Install a CLI agent to get started.'],
  ] as const)('%s with %j', (mode, tools, title, text) => {
    const available = availableTools(tools);
    expect([selectionTitle(mode, available), selectionText(mode, available)]).toEqual([title, text]);
  });
});

describe('cliIdentity', () => {
  it('trims the typed name and title and colours by provider', () => {
    const form = { name: '  Code  Bot ', title: '  ', role: 'writer', department: 'Research' };
    expect(cliIdentity(codex, form, 'id-1', 'now')).toEqual({
      id: 'id-1', name: 'Code  Bot', role: 'writer', title: 'CLI Agent', department: 'Research', avatar: { color: '#4A9BD9' },
      capabilities: ['code', 'chat'], provider: 'openai', model: '', createdAt: 'now',
    });
  });

  it.each([
    ['anthropic', '#2D8B46'],
    ['various', '#4A9BD9'],
    ['google', '#4A9BD9'],
  ])('provider %s gets %s', (provider, colour) =>
    expect(cliIdentity(tool('x', 'X', provider), initialCliForm(), 'i', 'n').avatar).toEqual({ color: colour }),
  );

  it('falls back to the tool display name for an empty name', () => {
    expect(hireName(initialCliForm('   '), claude)).toBe('Claude Code');
    expect(cliIdentity(claude, initialCliForm(''), 'i', 'n').name).toBe('Claude Code');
  });
});

describe('template cards', () => {
  it.each([
    ['writer', '✍️'],
    ['reviewer', '🔎'],
    ['custom', '⚙️'],
    ['juggler', '⚙️'],
    ['constructor', '⚙️'],
  ])('role %s shows %s', (role, icon) => expect(roleIcon(role)).toBe(icon));

  it.each([
    ['openai', { colour: '#10A37F', label: 'OpenAI' }],
    ['ollama', { colour: '#6B7280', label: 'Ollama' }],
    ['mistral', { colour: '#5C4F3A', label: 'mistral' }],
    ['toString', { colour: '#5C4F3A', label: 'toString' }],
  ])('provider %s badge', (provider, badge) => expect(providerBadge(provider)).toEqual(badge));

  it.each([
    ['claude-sonnet-4-5-20250929', 'claude-sonnet-4-5-20...'],
    ['12345678901234567890', '12345678901234567890'],
    ['gpt-4o-mini', 'gpt-4o-mini'],
  ])('model %s shows as %s', (model, shown) => expect(shortModel(model)).toBe(shown));
});
