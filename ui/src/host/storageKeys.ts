// Browser-storage keys. The first two are used in web mode only (the host's settings file
// holds them otherwise); the first-hire flag is used in both modes.
export const STORAGE_KEYS = {
  defaultModel: 'quiskon_default_model',
  onboardingComplete: 'quiskon_onboarding_complete',
  firstHireDismissed: 'quiskon_first_hire_dismissed',
} as const;
