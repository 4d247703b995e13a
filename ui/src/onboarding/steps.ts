// The onboarding wizard's steps and the texts that depend on what the user did in them.

import { HIRE_TEMPLATES } from '../hire/templates';

export const ONBOARDING_STEPS = ['welcome', 'api-key', 'create-agent', 'assign-task', 'celebrate'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

// The step after `step`; the last one stays where it is.
export const nextStep = (step: OnboardingStep): OnboardingStep =>
  ONBOARDING_STEPS[Math.min(ONBOARDING_STEPS.indexOf(step) + 1, ONBOARDING_STEPS.length - 1)];

export const ONBOARDING_TEMPLATES = HIRE_TEMPLATES.slice(0, 4);

export const missingKeyError = (provider: string): string => `Add a ${provider} API key first (previous step)`;

export const RESTORE_NEEDS_DESKTOP = 'Restore is only available in desktop mode';

export const taskPrompt = (hiredName: string): string =>
  hiredName ? `Type a task for ${hiredName}:` : 'Type a task for your agent:';

export const celebrateText = (hiredName: string): string =>
  hiredName
    ? `${hiredName} is ready to work. Check the office to see them in action.`
    : 'Your office is set up. Hire agents from the Hire page to get started.';

// A first task can be given once an agent was hired and the text holds more than blanks.
export const canAssignTask = (hiredId: string | null, text: string): boolean => hiredId !== null && text.trim() !== '';
