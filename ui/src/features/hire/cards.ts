// What a template card shows, and the notices of the Hire page.

import { PALETTE } from '../../theme';
import { shortenText, withArticle } from '../../util/text';
import { providerName } from '../vault/catalogue';

const ROLE_ICONS: Readonly<Record<string, string>> = {
  writer: '✍️',
  researcher: '🔍',
  coder: '💻',
  analyst: '📊',
  designer: '🎨',
  reviewer: '🔎',
  assistant: '🤖',
  custom: '⚙️',
};

const PROVIDER_BADGES: Readonly<Record<string, { colour: string; label: string }>> = {
  anthropic: { colour: '#D97706', label: 'Anthropic' },
  openai: { colour: '#10A37F', label: 'OpenAI' },
  google: { colour: '#4285F4', label: 'Google' },
  ollama: { colour: '#6B7280', label: 'Ollama' },
};

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export const roleIcon = (role: string): string => (has(ROLE_ICONS, role) ? ROLE_ICONS[role] : ROLE_ICONS.custom);

export const providerBadge = (provider: string): { colour: string; label: string } =>
  has(PROVIDER_BADGES, provider) ? PROVIDER_BADGES[provider] : { colour: PALETTE.inkSoft, label: provider };

const MODEL_CHARS = 20;

export const shortModel = (model: string): string => shortenText(model, MODEL_CHARS, MODEL_CHARS, '...');

export const NO_FREE_DESK = 'No available desks. Remove an existing agent first.';

export const missingKeyNotice = (provider: string): string =>
  `Add ${withArticle(providerName(provider))} API key first (Settings > API Keys)`;

// The host's text for a closed vault: the notice that carries it offers the unlock.
export const VAULT_LOCKED = 'Vault is locked';
