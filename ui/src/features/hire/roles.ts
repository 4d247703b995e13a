// The role vocabulary of built-in hires, shared by the Hire page, its wizard and onboarding.

export const HIRE_ROLE_OPTIONS = [
  { value: 'writer', label: 'Writer' },
  { value: 'researcher', label: 'Researcher' },
  { value: 'coder', label: 'Coder' },
  { value: 'analyst', label: 'Analyst' },
  { value: 'designer', label: 'Designer' },
  { value: 'assistant', label: 'Assistant' },
] as const;

// A role outside the list is shown as itself.
export const roleLabel = (role: string): string => HIRE_ROLE_OPTIONS.find((o) => o.value === role)?.label ?? role;
