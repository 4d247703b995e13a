// Readers for values that arrive from outside (agents, stored documents, database rows).

export type JsonObject = Record<string, unknown>;

export const isObject = (v: unknown): v is JsonObject => typeof v === 'object' && v !== null && !Array.isArray(v);

export const isInt = (v: unknown, min: number, max: number): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max;

export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// A text member, or undefined when it is absent or of another type.
export const optString = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

// A copy of `obj` without the members whose value is undefined: absent keys, not nulls.
export const compact = <T extends object>(obj: T): T =>
  Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined)) as T;
