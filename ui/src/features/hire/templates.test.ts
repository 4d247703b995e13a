import { describe, expect, it } from 'vitest';
import { missingKeyNotice } from './cards';
import { HIRE_TEMPLATES, templateModel } from './templates';

const blog = HIRE_TEMPLATES.find((t) => t.id === 'blog-writer')!;
const own = { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' };
const llama = { provider: 'ollama', model: 'llama3' };

describe('templateModel', () => {
  // A user with only a local model could hire no template: each asked for a hosted provider's key.
  it.each([
    ['its provider has a key', ['anthropic'], llama, own],
    ['no key, an Ollama default', [], llama, llama],
    ['no key, a default whose provider has a key', ['openai'], { provider: 'openai', model: 'gpt-4o' }, { provider: 'openai', model: 'gpt-4o' }],
    ['no key, a default whose provider has none either', [], { provider: 'google', model: 'gemini-2.0-flash' }, null],
    ['no key, an Ollama default with no model yet', [], { provider: 'ollama', model: '' }, null],
    ['no key, no default', ['openai'], null, null],
    ['keys not known (closed vault)', null, llama, own],
  ] as const)('%s', (_name, keys, fallback, want) => {
    expect(templateModel(blog, keys, fallback)).toEqual(want);
  });

  it('keeps an Ollama template on its own model', () => {
    expect(templateModel({ provider: 'ollama', model: 'mistral' }, [], llama)).toEqual({ provider: 'ollama', model: 'mistral' });
  });
});

describe('missingKeyNotice', () => {
  it.each([
    ['anthropic', 'Add an Anthropic API key first (Settings > API Keys)'],
    ['openai', 'Add an OpenAI API key first (Settings > API Keys)'],
    ['google', 'Add a Google API key first (Settings > API Keys)'],
    ['mistral', 'Add a mistral API key first (Settings > API Keys)'],
  ])('names %s by its provider name', (provider, text) => expect(missingKeyNotice(provider)).toBe(text));
});
