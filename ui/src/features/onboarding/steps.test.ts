import { describe, expect, it } from 'vitest';
import { roleLabel } from '../hire/roles';
import { HIRE_TEMPLATES, templateAgentConfig, templateIdentity } from '../hire/templates';
import { agentSlug } from '../../util/slug';
import { canAssignTask, missingKeyError, nextStep, ONBOARDING_TEMPLATES, previousStep } from './steps';

describe('onboarding steps', () => {
  it.each([
    ['welcome', 'api-key'],
    ['api-key', 'create-agent'],
    ['create-agent', 'assign-task'],
    ['assign-task', 'celebrate'],
    ['celebrate', 'celebrate'],
  ] as const)('after %s comes %s', (step, next) => expect(nextStep(step)).toBe(next));

  it.each([
    ['welcome', 'welcome'],
    ['api-key', 'welcome'],
    ['create-agent', 'api-key'],
    ['assign-task', 'create-agent'],
  ] as const)('back from %s is %s', (step, back) => expect(previousStep(step)).toBe(back));

  it.each([
    ['openai', 'Add an OpenAI API key first (previous step)'],
    ['anthropic', 'Add an Anthropic API key first (previous step)'],
    ['google', 'Add a Google API key first (previous step)'],
  ])('the missing %s key reads "%s"', (provider, text) => expect(missingKeyError(provider)).toBe(text));

  it.each([
    ['no agent hired', null, 'Write a post', false],
    ['blank text', 'a1', '   ', false],
    ['hired and text', 'a1', ' Write a post ', true],
  ])('assign: %s', (_, id, text, can) => expect(canAssignTask(id, text)).toBe(can));

  it('offers the first four templates with their role labels', () => {
    expect(ONBOARDING_TEMPLATES.map((t) => `${t.id} ${roleLabel(t.role)}`)).toEqual([
      'blog-writer Writer',
      'research-analyst Researcher',
      'code-reviewer Coder',
      'email-drafter Writer',
    ]);
    expect(roleLabel('reviewer')).toBe('reviewer');
  });
});

describe('what a template hire writes', () => {
  it('builds the configuration file and the identity from the template', () => {
    const t = HIRE_TEMPLATES[0];
    expect(templateAgentConfig(t, 'id-1')).toEqual({
      identity: { id: 'id-1', name: 'Blog Writer', role: 'writer', title: 'Senior Content Writer', department: 'Marketing' },
      model: { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' },
      preferences: { max_concurrent_tasks: 1, daily_token_budget: 100000, daily_cost_budget: 5, tools: ['file_system'] },
      system_prompt: { content: t.systemPrompt },
      avatar: { skin_tone: 'tone-3', hair_style: 'bob', hair_color: 'auburn', outfit_type: 'blazer', outfit_color: 'forest', accessory: 'glasses' },
    });
    const identity = templateIdentity(t, 'id-1', 'now');
    expect(identity.avatar).toEqual({ color: '#2D8B46', customisation: t.avatarConfig });
    expect([identity.capabilities, identity.provider, identity.createdAt]).toEqual([['file_system'], 'anthropic', 'now']);
  });

  it('has eight templates with distinct ids', () => {
    expect(new Set(HIRE_TEMPLATES.map((t) => t.id)).size).toBe(8);
  });
});

describe('agentSlug', () => {
  it.each([
    ['Code  Bot', 'code-bot'],
    ['Claude\tCode Agent', 'claude-code-agent'],
    ['solo', 'solo'],
  ])('%s -> %s', (name, slug) => expect(agentSlug(name)).toBe(slug));
});
