import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';

describe('web mode', () => {
  let c: typeof import('./commands');
  beforeEach(async () => {
    removeFakeHost();
    localStorage.clear();
    c = await import('./commands');
  });

  it.each([
    ['getSessionToken', () => c.getSessionToken(), null],
    ['vaultExists', () => c.vaultExists(), false],
    ['vaultListProviders', () => c.vaultListProviders(), []],
    ['testModelConnection', () => c.testModelConnection('anthropic', 'm'), { success: false, latency_ms: 0, error: 'Not available in web mode' }],
    ['getBackupInfo', () => c.getBackupInfo('/x'), { valid: false, version: 0, size_bytes: 0 }],
    ['dbQuiskOn', () => c.dbQuiskOn('a'), ''],
    ['startManagedAgent', () => c.startManagedAgent('s', '~/.quiskon'), 0],
    ['hasAgentConfig', () => c.hasAgentConfig('a'), false],
    ['loadOfficeLayout', () => c.loadOfficeLayout(), null],
    ['executeTask', () => c.executeTask('a', 't', 'T', 'D'), undefined],
  ])('%s answers its fallback', async (_, callIt, answer) => expect(await callIt()).toEqual(answer));

  it('keeps the default model and the onboarding flag in browser storage', async () => {
    expect(await c.loadDefaultModel()).toBeNull();
    await c.saveDefaultModel('openai', 'gpt-4o');
    expect(localStorage.getItem('quiskon_default_model')).toBe('{"provider":"openai","model":"gpt-4o"}');
    expect(await c.loadDefaultModel()).toEqual({ provider: 'openai', model: 'gpt-4o' });
    localStorage.setItem('quiskon_default_model', '{not json');
    expect(await c.loadDefaultModel()).toBeNull();

    expect(await c.isOnboardingComplete()).toBe(false);
    await c.completeOnboarding();
    expect(await c.isOnboardingComplete()).toBe(true);
  });
});

describe('host mode', () => {
  let host: FakeHost;
  let c: typeof import('./commands');
  beforeEach(async () => {
    host = installFakeHost();
    c = await import('./commands');
  });
  afterEach(removeFakeHost);

  it('sends camelCase arguments and passes failures on unchanged', async () => {
    await c.vaultStoreKey('openai', 'sk-x', 'work');
    await c.startManagedAgent('ada', '~/.quiskon');
    expect(host.calls).toEqual([
      { cmd: 'vault_store_key', args: { provider: 'openai', keyValue: 'sk-x', label: 'work' } },
      { cmd: 'start_managed_agent', args: { agentSlug: 'ada', quiskonDir: '~/.quiskon', agentId: null } },
    ]);
    host.answers.vault_unlock = () => Promise.reject('Invalid passphrase');
    await expect(c.vaultUnlock('nope')).rejects.toBe('Invalid passphrase');
  });

  it.each([
    [['anthropic', 'claude'], { provider: 'anthropic', model: 'claude' }],
    [null, null],
  ])('loadDefaultModel turns %j into %j', async (pair, model) => {
    host.answers.load_default_model = () => pair;
    expect(await c.loadDefaultModel()).toEqual(model);
  });

  it('hasAgentConfig is false when the host has no config', async () => {
    host.answers.load_agent_config = () => Promise.reject('Agent config not found: a');
    expect(await c.hasAgentConfig('a')).toBe(false);
    host.answers.load_agent_config = () => ({ identity: { id: 'a' } });
    expect(await c.hasAgentConfig('a')).toBe(true);
  });
});
