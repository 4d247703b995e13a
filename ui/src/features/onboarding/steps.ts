// The onboarding wizard's steps and the texts that depend on what the user did in them.

import { HIRE_TEMPLATES, type AgentTemplate } from '../hire/templates';
import { withArticle } from '../../util/text';
import { OLLAMA, providerName } from '../vault/catalogue';

export const ONBOARDING_STEPS = ['welcome', 'api-key', 'create-agent', 'assign-task', 'celebrate'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

// The step after `step`; the last one stays where it is.
export const nextStep = (step: OnboardingStep): OnboardingStep =>
  ONBOARDING_STEPS[Math.min(ONBOARDING_STEPS.indexOf(step) + 1, ONBOARDING_STEPS.length - 1)];

// The step before `step`; the first one stays where it is. An error may send the user to the
// previous step, so every step that can say so can also go there.
export const previousStep = (step: OnboardingStep): OnboardingStep => ONBOARDING_STEPS[Math.max(ONBOARDING_STEPS.indexOf(step) - 1, 0)];

export const ONBOARDING_TEMPLATES = HIRE_TEMPLATES.slice(0, 4);

export const missingKeyError = (provider: string): string => `Add ${withArticle(providerName(provider))} API key first (previous step)`;

export const MODEL_REQUIRED = 'Model is required';

// A user with only a local Ollama hires the template on a model of their own, with no key.
export const onOllama = (template: AgentTemplate, model: string): AgentTemplate => ({ ...template, provider: OLLAMA, model });

export const RESTORE_NEEDS_DESKTOP = 'Restore is only available in desktop mode';

export const taskPrompt = (hiredName: string): string =>
  hiredName ? `Type a task for ${hiredName}:` : 'Type a task for your agent:';

export const celebrateText = (hiredName: string, restored = false): string => {
  if (restored) return 'Your office has been restored from the backup. Check the office to see your agents.';
  return hiredName
    ? `${hiredName} is ready to work. Check the office to see them in action.`
    : 'Your office is set up. Hire agents from the Hire page to get started.';
};

// A first task can be given once an agent was hired and the text holds more than blanks.
export const canAssignTask = (hiredId: string | null, text: string): boolean => hiredId !== null && text.trim() !== '';
