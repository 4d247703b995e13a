import { describe, expect, it } from 'vitest';
import type { ProviderInfo } from '../../host/hostTypes';
import {
  canStartTest,
  changeProvider,
  chooseModel,
  followParent,
  followParentProps,
  initialChoice,
  keyNotice,
  modelUnderTest,
  type PickerChoice,
  testResultText,
  typeOllamaModel,
  withEcho,
} from './pickerSteps';

const key = (provider: string): ProviderInfo => ({ provider, label: 'k', masked_key: 'sk-a...xyz', added_at: 'x' });
const shown: PickerChoice['result'] = { success: true, latency_ms: 3, error: null };

describe('model picker first display', () => {
  it.each([
    ['given provider and model: shows them, reports nothing', 'openai', 'gpt-4o-mini', 'openai', 'gpt-4o-mini', null],
    ['given a provider only: takes its first model', 'anthropic', undefined, 'anthropic', 'claude-sonnet-4-5-20250929', ['anthropic', 'claude-sonnet-4-5-20250929']],
    ['given nothing: anthropic and its first model', undefined, undefined, 'anthropic', 'claude-sonnet-4-5-20250929', ['anthropic', 'claude-sonnet-4-5-20250929']],
    ['a model outside the list stays', 'openai', 'gpt-9', 'openai', 'gpt-9', null],
    ['ollama without a model reports nothing', 'ollama', undefined, 'ollama', '', null],
  ])('%s', (_, provider, model, wantProvider, wantModel, report) => {
    const step = initialChoice(provider, model);
    expect([step.choice.provider, step.choice.model]).toEqual([wantProvider, wantModel]);
    expect(step.report).toEqual(report);
  });

  it('keeps a given ollama model as the typed text, so a test uses it', () => {
    const { choice } = initialChoice('ollama', 'llama3');
    expect(modelUnderTest(choice)).toBe('llama3');
  });
});

describe('model picker steps', () => {
  const start = { ...initialChoice('openai', 'gpt-4o').choice, result: shown };

  it.each([
    ['to google: first model, result cleared', () => changeProvider(start, 'google'), 'google', 'gemini-2.0-flash', ['google', 'gemini-2.0-flash']],
    // A silent switch left the parent on the old provider (a custom hire kept Anthropic).
    ['to ollama with no typed text: reports the empty model', () => changeProvider(start, 'ollama'), 'ollama', 'gpt-4o', ['ollama', '']],
    ['to ollama with typed text: reports it', () => changeProvider({ ...start, ollamaModel: 'mistral' }, 'ollama'), 'ollama', 'gpt-4o', ['ollama', 'mistral']],
    ['choose a model', () => chooseModel(start, 'o3-mini'), 'openai', 'o3-mini', ['openai', 'o3-mini']],
    ['type " llama3": reported as typed', () => typeOllamaModel({ ...start, provider: 'ollama' }, ' llama3'), 'ollama', 'gpt-4o', ['ollama', ' llama3']],
    ['type blanks: reported as typed', () => typeOllamaModel({ ...start, provider: 'ollama' }, '   '), 'ollama', 'gpt-4o', ['ollama', '   ']],
  ])('%s', (_, run, provider, model, report) => {
    const step = run();
    expect([step.choice.provider, step.choice.model, step.report]).toEqual([provider, model, report]);
    expect(step.choice.result).toBeNull();
  });

  it.each([
    ['same selection changes nothing', 'openai', 'gpt-4o', 'openai', 'gpt-4o', null],
    ['another provider is a provider change', 'google', undefined, 'google', 'gemini-2.0-flash', ['google', 'gemini-2.0-flash']],
    ['another model becomes current, unreported', 'openai', 'o3-mini', 'openai', 'o3-mini', null],
    ['an empty model is ignored', 'openai', '', 'openai', 'gpt-4o', null],
  ])('parent passes: %s', (_, provider, model, wantProvider, wantModel, report) => {
    const step = followParent(initialChoice('openai', 'gpt-4o').choice, provider, model);
    expect([step.choice.provider, step.choice.model, step.report]).toEqual([wantProvider, wantModel, report]);
  });

  it('a parent model for ollama also becomes the typed text', () => {
    const step = followParent(initialChoice('ollama', 'a').choice, 'ollama', 'codellama');
    expect(step.choice.ollamaModel).toBe('codellama');
  });
});

describe('model picker and a parent that catches up late', () => {
  // A parent handing back an older report re-adopted it and lost what was typed since.
  it('keeps the typed text when its own older reports come back', () => {
    let choice = { ...initialChoice('ollama').choice };
    let echoes = withEcho([], null);
    for (const text of ['l', 'll', 'lla', 'llam']) {
      const step = typeOllamaModel(choice, text);
      choice = step.choice;
      echoes = withEcho(echoes, step.report);
    }
    for (const late of ['lla', 'llam']) {
      const followed = followParentProps(choice, echoes, 'ollama', late);
      expect([followed.step.choice.ollamaModel, followed.step.report]).toEqual(['llam', null]);
      ({ echoes } = followed);
    }
    expect(echoes).toEqual([]);
  });

  it('still follows a selection it never reported', () => {
    const followed = followParentProps(initialChoice('openai', 'gpt-4o').choice, withEcho([], ['openai', 'o3-mini']), 'google', undefined);
    expect([followed.step.choice.provider, followed.step.choice.model, followed.echoes]).toEqual(['google', 'gemini-2.0-flash', []]);
  });
});

describe('connection test gate and notices', () => {
  const anthropic = initialChoice('anthropic').choice;
  const ollama = (text: string) => ({ ...initialChoice('ollama').choice, ollamaModel: text });

  it.each([
    ['key stored', anthropic, [key('anthropic')], false, true],
    ['no key for the provider', anthropic, [key('openai')], false, false],
    ['a test already running', anthropic, [key('anthropic')], true, false],
    ['ollama needs no key', ollama('llama3'), [], false, true],
    ['ollama with blank text', ollama('  '), [], false, false],
  ])('%s', (_, choice, keys, testing, can) => expect(canStartTest(choice, keys, testing)).toBe(can));

  it.each([
    ['vault closed', 'anthropic', false, [], 'Vault is locked. Unlock it in Settings > API Keys to test connections.'],
    ['no key stored', 'openai', true, [key('anthropic')], 'No API key stored for OpenAI. Add one in Settings > API Keys.'],
    ['key stored', 'openai', true, [key('openai')], null],
    ['ollama never has one', 'ollama', false, [], null],
  ])('notice: %s', (_, provider, open, keys, notice) => expect(keyNotice(provider, open, keys)).toBe(notice));

  it.each([
    [{ success: true, latency_ms: 412, error: null }, 'Connected (412ms)'],
    [{ success: false, latency_ms: 0, error: 'Vault is locked' }, 'Failed: Vault is locked'],
    [{ success: false, latency_ms: 0, error: null }, 'Failed: Unknown error'],
  ])('result %j', (r, text) => expect(testResultText(r)).toBe(text));
});
