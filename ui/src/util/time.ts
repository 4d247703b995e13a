// The interface stamps times as ISO 8601 UTC text with milliseconds and a Z.
export const nowIso = (): string => new Date().toISOString();

export const isoBefore = (ms: number, from: number = Date.now()): string => new Date(from - ms).toISOString();

export const MINUTE_MS = 60_000;
export const HOUR_MS = 60 * MINUTE_MS;
export const DAY_MS = 24 * HOUR_MS;
