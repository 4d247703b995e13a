import { describe, expect, it } from 'vitest';
import {
  avatarLine,
  draftAgentConfig,
  draftIdentity,
  formatBudgetTokens,
  type HireDraft,
  newHireDraft,
  reviewRows,
  switchBudget,
  toggleTool,
  typedBudget,
  updateDraft,
  validateStep,
} from './draft';

const draft = (extra: Partial<HireDraft> = {}): HireDraft => ({ ...newHireDraft(), ...extra });

describe('newHireDraft', () => {
  it('starts from the defaults, or the Ollama-only draft, without sharing the default look', () => {
    const a = newHireDraft();
    expect([a.role, a.department, a.provider, a.model, a.dailyTokenBudget, a.dailyCostBudget]).toEqual([
      'assistant', 'General', 'anthropic', 'claude-sonnet-4-5-20250929', 100_000, 5,
    ]);
    expect(a.avatarConfig).toEqual({
      skinTone: 'tone-2', hairStyle: 'short', hairColor: 'dark-brown', outfitType: 'blazer', outfitColor: 'navy', accessory: 'none',
    });
    a.avatarConfig.hairStyle = 'bob';
    a.tools.push('web_search');
    expect(newHireDraft().avatarConfig.hairStyle).toBe('short');
    expect(newHireDraft().tools).toEqual([]);
    const o = newHireDraft(true);
    expect([o.provider, o.model, o.dailyTokenBudget, o.dailyCostBudget]).toEqual(['ollama', '', null, null]);
  });
});

describe('newHireDraft on the default model', () => {
  // The wizard used to start on a hosted model whatever the user had chosen as default.
  it.each([
    ['an Ollama default', false, { provider: 'ollama', model: 'llama3' }, ['ollama', 'llama3', null, null]],
    ['a hosted default', false, { provider: 'openai', model: 'gpt-4o' }, ['openai', 'gpt-4o', 100_000, 5]],
    ['an Ollama default in the Ollama-only wizard', true, { provider: 'ollama', model: 'llama3' }, ['ollama', 'llama3', null, null]],
    ['a hosted default in the Ollama-only wizard', true, { provider: 'openai', model: 'gpt-4o' }, ['ollama', '', null, null]],
    ['no default', false, null, ['anthropic', 'claude-sonnet-4-5-20250929', 100_000, 5]],
  ] as const)('%s', (_name, ollamaOnly, preset, want) => {
    const d = newHireDraft(ollamaOnly, preset);
    expect([d.provider, d.model, d.dailyTokenBudget, d.dailyCostBudget]).toEqual(want);
  });
});

describe('updateDraft', () => {
  it('drops the errors of exactly the fields given', () => {
    const next = updateDraft({ draft: draft(), errors: { name: 'Name is required', model: 'Model is required' } }, { name: 'A' });
    expect(next.errors).toEqual({ model: 'Model is required' });
    expect(next.draft.name).toBe('A');
  });

  it.each([
    ['default budgets become unlimited', { dailyTokenBudget: 100_000, dailyCostBudget: 5 }, [null, null]],
    ['other budgets stay', { dailyTokenBudget: 200_000, dailyCostBudget: 7.5 }, [200_000, 7.5]],
    ['one default, one not', { dailyTokenBudget: 100_000, dailyCostBudget: 12 }, [null, 12]],
  ])('switching to ollama: %s', (_, budgets, expected) => {
    const { draft: d } = updateDraft({ draft: draft(budgets), errors: {} }, { provider: 'ollama', model: 'llama3' });
    expect([d.dailyTokenBudget, d.dailyCostBudget]).toEqual(expected);
  });

  it('leaves budgets set on an Ollama draft alone when the model changes', () => {
    const start = draft({ provider: 'ollama', model: 'llama3', dailyTokenBudget: 100_000, dailyCostBudget: 5 });
    const { draft: d } = updateDraft({ draft: start, errors: {} }, { provider: 'ollama', model: 'mistral' });
    expect([d.dailyTokenBudget, d.dailyCostBudget]).toEqual([100_000, 5]);
  });
});

describe('validateStep', () => {
  it.each([
    [0, { name: '   ' }, { name: 'Name is required' }],
    [0, { name: ' Ada ' }, {}],
    [1, { model: ' ' }, { model: 'Model is required' }],
    [1, { name: '', model: 'llama3' }, {}],
    [2, { name: '', model: '' }, {}],
    [3, { name: '', model: '' }, {}],
  ])('step %i with %j', (step, extra, errors) => expect(validateStep(step, draft(extra))).toEqual(errors));
});

describe('tools and budget switches', () => {
  it('keeps tools in ticking order', () => {
    const ticked = toggleTool(toggleTool([], 'web_search', true), 'file_system', true);
    expect(ticked).toEqual(['web_search', 'file_system']);
    expect(toggleTool(ticked, 'web_search', false)).toEqual(['file_system']);
  });

  it.each([
    ['tokens', null, true, { dailyTokenBudget: 100_000 }],
    ['cost', null, true, { dailyCostBudget: 5 }],
    ['tokens', 300_000, false, { dailyTokenBudget: null }],
  ] as const)('%s budget %s switched %s', (kind, value, on, patch) => {
    const d = draft(kind === 'tokens' ? { dailyTokenBudget: value } : { dailyCostBudget: value });
    expect(switchBudget(d, kind, on)).toEqual(patch);
  });
});

describe('typedBudget', () => {
  it.each([
    ['tokens', '5000', 100_000],
    ['tokens', '3000000', 3_000_000],
    ['tokens', '10000', 10_000],
    ['tokens', '25000abc', 25_000],
    ['tokens', '12500.9', 12_500],
    ['tokens', 'abc', 100_000],
    ['tokens', '', 100_000],
    ['tokens', '-20000', 100_000],
    ['cost', '0.25', 5],
    ['cost', '0.5', 0.5],
    ['cost', '12.345', 12.345],
    ['cost', '750', 750],
    ['cost', 'Infinity', 5],
    ['cost', '1e999', 5],
  ] as const)('%s "%s" -> %s', (kind, text, expected) =>
    expect(typedBudget(kind, text, kind === 'tokens' ? 100_000 : 5)).toBe(expected),
  );
});

describe('formatBudgetTokens', () => {
  it.each([
    [100_000, '100K'],
    [10_000, '10K'],
    [2_000_000, '2M'],
    [1_250_000, '1.3M'],
    [1_150_000, '1.2M'],
    [1_040_000, '1.0M'],
    [999_999, '1000K'],
    [12_500, '13K'],
    [3_000_000, '3M'],
  ])('%i -> %s', (n, text) => expect(formatBudgetTokens(n)).toBe(text));
});

describe('review', () => {
  it('shows the role label for an empty title, None and Unlimited', () => {
    const rows = reviewRows(draft({ role: 'coder', title: '', tools: [], dailyTokenBudget: null, dailyCostBudget: null }));
    expect(Object.fromEntries(rows)).toEqual({
      Name: '(not set)', Role: 'Coder', Title: 'Coder', Department: 'General', Provider: 'Anthropic',
      Model: 'claude-sonnet-4-5-20250929', Tools: 'None', 'Token Budget': 'Unlimited', 'Cost Budget': 'Unlimited',
    });
  });

  it('shows set budgets per day, tools in order and the avatar line', () => {
    const d = draft({ name: 'Ada', title: 'Boss', tools: ['web_search', 'file_system'], dailyTokenBudget: 1_250_000, dailyCostBudget: 12.345 });
    expect(Object.fromEntries(reviewRows(d))).toMatchObject({
      Name: 'Ada', Title: 'Boss', Tools: 'web_search, file_system', 'Token Budget': '1.3M/day', 'Cost Budget': '$12.35/day',
    });
    expect(avatarLine({ ...d.avatarConfig, hairStyle: 'curly', outfitType: 'lab-coat' })).toBe('Avatar: curly hair, lab-coat outfit');
  });
});

describe('what a draft writes', () => {
  const look = { skinTone: 'tone-4', hairStyle: 'bob', hairColor: 'pink', outfitType: 'suit', outfitColor: 'brick', accessory: 'hat' };
  const d = draft({
    name: ' Pixel Pat ', role: 'designer', title: '', department: 'Marketing', avatarConfig: look, provider: 'openai',
    model: 'gpt-4o', systemPrompt: '', tools: ['file_system'], dailyTokenBudget: null, dailyCostBudget: null,
    workingHoursStart: '09:00', workingHoursEnd: '17:00',
  });

  it('a configuration with the typed name, the role label as title and no unlimited budgets', () => {
    expect(draftAgentConfig(d, 'id-1')).toStrictEqual({
      identity: { id: 'id-1', name: ' Pixel Pat ', role: 'designer', title: 'Designer', department: 'Marketing' },
      model: { provider: 'openai', model: 'gpt-4o' },
      preferences: { max_concurrent_tasks: 1, tools: ['file_system'] },
      system_prompt: { content: '' },
      avatar: { skin_tone: 'tone-4', hair_style: 'bob', hair_color: 'pink', outfit_type: 'suit', outfit_color: 'brick', accessory: 'hat' },
    });
    const budgeted = draftAgentConfig({ ...d, dailyTokenBudget: 3_000_000, dailyCostBudget: 0.5 }, 'id-1').preferences;
    expect(budgeted).toEqual({ max_concurrent_tasks: 1, tools: ['file_system'], daily_token_budget: 3_000_000, daily_cost_budget: 0.5 });
  });

  it.each([
    ['brick', '#D94F3D'],
    ['navy', '#2C3E6B'],
    ['tartan', '#2C3E6B'],
  ])('an identity coloured by its outfit colour %s', (outfitColor, colour) => {
    const identity = draftIdentity({ ...d, avatarConfig: { ...look, outfitColor } }, 'id-1', 'now');
    expect(identity).toEqual({
      id: 'id-1', name: ' Pixel Pat ', role: 'designer', title: 'Designer', department: 'Marketing',
      avatar: { color: colour, customisation: { ...look, outfitColor } }, capabilities: ['file_system'],
      model: 'gpt-4o', provider: 'openai', systemPrompt: '', createdAt: 'now',
    });
  });
});
