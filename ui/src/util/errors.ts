// The host rejects with its error text; anything else thrown is shown by its message.
export const errorText = (e: unknown): string =>
  typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
