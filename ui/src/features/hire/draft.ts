// The custom agent wizard's working record and its rules: field updates, step validation,
// budgets, the review, and what a finished draft writes.

import { avatarTable } from '../../avatar';
import { formatCost } from '../../util/format';
import type { AgentConfig } from '../../host/hostTypes';
import { avatarColourOf, DEFAULT_AVATAR_CUSTOMISATION } from '../../office/geom/avatarLook';
import type { AgentIdentity, AvatarCustomisation, DefaultModel } from '../../types';
import { OLLAMA, providerName } from '../vault/catalogue';
import { roleLabel } from './roles';

export interface HireDraft {
  name: string;
  role: string;
  title: string;
  department: string;
  avatarConfig: AvatarCustomisation;
  provider: string;
  model: string;
  systemPrompt: string;
  // In the order they were ticked.
  tools: string[];
  // null is unlimited.
  dailyTokenBudget: number | null;
  dailyCostBudget: number | null;
  // Kept in the draft only: neither the configuration nor the database row carries them.
  workingHoursStart: string;
  workingHoursEnd: string;
}

export type DraftField = keyof HireDraft;
export type DraftErrors = Partial<Record<DraftField, string>>;

export const WIZARD_STEPS = ['Identity', 'Model', 'Prompt & Tools', 'Budget & Review'] as const;
export const LAST_STEP = WIZARD_STEPS.length - 1;

export const HIRE_DEPARTMENTS = ['Marketing', 'Engineering', 'Research', 'Operations', 'General'] as const;

export const HIRE_TOOL_CHOICES = [
  { id: 'file_system', label: 'File System', description: 'Read and write files in the agent workspace' },
  { id: 'web_search', label: 'Web Search', description: 'Search the web for information' },
] as const;

export type BudgetKind = 'tokens' | 'cost';

export const BUDGET_LIMITS: Readonly<Record<BudgetKind, { min: number; max: number; step: number; initial: number }>> = {
  tokens: { min: 10_000, max: 2_000_000, step: 10_000, initial: 100_000 },
  cost: { min: 0.5, max: 500, step: 0.5, initial: 5 },
};

const BUDGET_FIELD: Readonly<Record<BudgetKind, 'dailyTokenBudget' | 'dailyCostBudget'>> = {
  tokens: 'dailyTokenBudget',
  cost: 'dailyCostBudget',
};

export const DEFAULT_HIRE_DRAFT: Readonly<HireDraft> = {
  name: '',
  role: 'assistant',
  title: '',
  department: 'General',
  avatarConfig: DEFAULT_AVATAR_CUSTOMISATION,
  provider: 'anthropic',
  model: 'claude-sonnet-4-5-20250929',
  systemPrompt: '',
  tools: [],
  dailyTokenBudget: BUDGET_LIMITS.tokens.initial,
  dailyCostBudget: BUDGET_LIMITS.cost.initial,
  workingHoursStart: '',
  workingHoursEnd: '',
};

// A fresh draft each time the wizard opens, so no edit leaks into the shared default.
// With `preset` (the user's default model) the draft starts on it, unless the wizard offers Ollama alone and the
// preset is no Ollama model.
export const newHireDraft = (ollamaOnly = false, preset: DefaultModel | null = null): HireDraft => {
  const draft = { ...DEFAULT_HIRE_DRAFT, avatarConfig: { ...DEFAULT_AVATAR_CUSTOMISATION }, tools: [] };
  const usable = preset !== null && (!ollamaOnly || preset.provider === OLLAMA);
  const model = usable ? { provider: preset.provider, model: preset.model } : ollamaOnly ? { provider: OLLAMA, model: '' } : null;
  return model ? updateDraft({ draft, errors: {} }, model).draft : draft;
};

export interface DraftState {
  draft: HireDraft;
  errors: DraftErrors;
}

// Lays the fields over the draft and drops the errors of exactly those fields. A switch to
// Ollama turns budgets still at their defaults into unlimited ones: a local model costs
// nothing per token.
export const updateDraft = ({ draft, errors }: DraftState, patch: Partial<HireDraft>): DraftState => {
  const next = { ...draft, ...patch };
  if (patch.provider === OLLAMA && draft.provider !== OLLAMA) {
    if (next.dailyTokenBudget === BUDGET_LIMITS.tokens.initial) next.dailyTokenBudget = null;
    if (next.dailyCostBudget === BUDGET_LIMITS.cost.initial) next.dailyCostBudget = null;
  }
  const kept = { ...errors };
  for (const key of Object.keys(patch) as DraftField[]) delete kept[key];
  return { draft: next, errors: kept };
};

// The errors of this step alone; the step is valid when there are none.
export const validateStep = (step: number, draft: HireDraft): DraftErrors => {
  if (step === 0 && draft.name.trim() === '') return { name: 'Name is required' };
  if (step === 1 && draft.model.trim() === '') return { model: 'Model is required' };
  return {};
};

export const toggleTool = (tools: readonly string[], id: string, on: boolean): string[] =>
  on ? (tools.includes(id) ? [...tools] : [...tools, id]) : tools.filter((t) => t !== id);

export const budgetPatch = (kind: BudgetKind, value: number | null): Partial<HireDraft> => ({ [BUDGET_FIELD[kind]]: value });

export const budgetOf = (draft: HireDraft, kind: BudgetKind): number | null => draft[BUDGET_FIELD[kind]];

// "Set budget" turns an unlimited budget into its default; unticking makes it unlimited.
export const switchBudget = (draft: HireDraft, kind: BudgetKind, on: boolean): Partial<HireDraft> =>
  budgetPatch(kind, on ? (budgetOf(draft, kind) ?? BUDGET_LIMITS[kind].initial) : null);

const LEADING_INTEGER = /^\s*[+-]?\d+/;
const LEADING_DECIMAL = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/;

// A typed budget at or above the minimum is taken, also past the slider's end; anything else
// keeps the current budget.
export const typedBudget = (kind: BudgetKind, text: string, current: number | null): number | null => {
  const m = (kind === 'tokens' ? LEADING_INTEGER : LEADING_DECIMAL).exec(text);
  if (!m) return current;
  const n = kind === 'tokens' ? parseInt(m[0], 10) : parseFloat(m[0]);
  return Number.isFinite(n) && n >= BUDGET_LIMITS[kind].min ? n : current;
};

// Halves round up: 1,250,000 is 1.3M and 999,999 is 1000K.
export const formatBudgetTokens = (n: number): string => {
  if (n >= 1_000_000) {
    if (n % 1_000_000 === 0) return `${n / 1_000_000}M`;
    return `${(Math.floor(n / 100_000 + 0.5) / 10).toFixed(1)}M`;
  }
  return `${Math.floor(n / 1000 + 0.5)}K`;
};

export const budgetText = (kind: BudgetKind, value: number): string =>
  kind === 'tokens' ? formatBudgetTokens(value) : formatCost(value);

// The title written for the agent: the typed one, else the role's label.
export const resolvedTitle = (draft: HireDraft): string => (draft.title === '' ? roleLabel(draft.role) : draft.title);

export const reviewRows = (draft: HireDraft): Array<[label: string, value: string]> => [
  ['Name', draft.name || '(not set)'],
  ['Role', roleLabel(draft.role)],
  ['Title', resolvedTitle(draft)],
  ['Department', draft.department],
  ['Provider', providerName(draft.provider)],
  ['Model', draft.model || '(not set)'],
  ['Tools', draft.tools.length > 0 ? draft.tools.join(', ') : 'None'],
  ['Token Budget', draft.dailyTokenBudget === null ? 'Unlimited' : `${budgetText('tokens', draft.dailyTokenBudget)}/day`],
  ['Cost Budget', draft.dailyCostBudget === null ? 'Unlimited' : `${budgetText('cost', draft.dailyCostBudget)}/day`],
];

export const avatarLine = (look: AvatarCustomisation): string => `Avatar: ${look.hairStyle} hair, ${look.outfitType} outfit`;

// The configuration file of the agent built from the draft; an unlimited budget is left out.
export const draftAgentConfig = (draft: HireDraft, id: string): AgentConfig => {
  const preferences: AgentConfig['preferences'] = { max_concurrent_tasks: 1, tools: [...draft.tools] };
  if (draft.dailyTokenBudget !== null) preferences.daily_token_budget = draft.dailyTokenBudget;
  if (draft.dailyCostBudget !== null) preferences.daily_cost_budget = draft.dailyCostBudget;
  return {
    identity: { id, name: draft.name, role: draft.role, title: resolvedTitle(draft), department: draft.department },
    model: { provider: draft.provider, model: draft.model },
    preferences,
    system_prompt: { content: draft.systemPrompt },
    avatar: avatarTable(draft.avatarConfig),
  };
};

export const draftIdentity = (draft: HireDraft, id: string, now: string): AgentIdentity => ({
  id,
  name: draft.name,
  role: draft.role,
  title: resolvedTitle(draft),
  department: draft.department,
  avatar: { color: avatarColourOf(draft.avatarConfig), customisation: { ...draft.avatarConfig } },
  capabilities: [...draft.tools],
  model: draft.model,
  provider: draft.provider,
  systemPrompt: draft.systemPrompt,
  createdAt: now,
});
