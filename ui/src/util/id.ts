// Random UUIDs in the 8-4-4-4-12 form for tasks, messages, entries, rows and agents.
export const newId = (): string => crypto.randomUUID();
