// The providers and models the pickers offer, and the provider choices of the add-key form.

export interface CatalogueEntry {
  label: string;
  colour: string;
  // Empty for a provider whose model name is typed.
  models: readonly string[];
  keyRequired: boolean;
}

// Insertion order is the order of the provider choice; the first entry is the default.
export const MODEL_CATALOGUE: Readonly<Record<string, CatalogueEntry>> = {
  anthropic: {
    label: 'Anthropic',
    colour: '#D97706',
    models: ['claude-sonnet-4-5-20250929', 'claude-haiku-4-5-20251001', 'claude-opus-4-6'],
    keyRequired: true,
  },
  openai: { label: 'OpenAI', colour: '#10A37F', models: ['gpt-4o', 'gpt-4o-mini', 'o3-mini'], keyRequired: true },
  google: { label: 'Google', colour: '#4285F4', models: ['gemini-2.0-flash', 'gemini-2.5-pro'], keyRequired: true },
  ollama: { label: 'Ollama', colour: '#6B7280', models: [], keyRequired: false },
};

export const CATALOGUE_PROVIDERS: readonly string[] = Object.keys(MODEL_CATALOGUE);
export const DEFAULT_PROVIDER = CATALOGUE_PROVIDERS[0];
export const OLLAMA = 'ollama';

// Provider names arrive from stored settings and parents, so any text may be asked for.
export const catalogueEntry = (provider: string): CatalogueEntry | undefined =>
  Object.prototype.hasOwnProperty.call(MODEL_CATALOGUE, provider) ? MODEL_CATALOGUE[provider] : undefined;

// The name a provider is shown by; a provider of no catalogue entry by its own id.
export const providerName = (provider: string): string => catalogueEntry(provider)?.label ?? provider;

// The chosen text in lower case is the provider of the vault entry.
export const KEY_PROVIDER_CHOICES = ['Anthropic', 'OpenAI', 'Google', 'Ollama', 'Custom'] as const;
export type KeyProviderChoice = (typeof KEY_PROVIDER_CHOICES)[number];

export const keyProviderName = (choice: string): string => choice.toLowerCase();

const KEY_PLACEHOLDERS: Readonly<Record<string, string>> = {
  Anthropic: 'sk-ant-...',
  OpenAI: 'sk-...',
  Google: 'AIza...',
};

export const keyPlaceholder = (choice: string): string =>
  Object.prototype.hasOwnProperty.call(KEY_PLACEHOLDERS, choice) ? KEY_PLACEHOLDERS[choice] : 'key-...';
