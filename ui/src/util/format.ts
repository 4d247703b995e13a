// Figures as the agent panel, its tabs and the top bar show them.

export type TokenConfidence = 'estimated' | 'unavailable' | string;

export const formatDuration = (ms: number): string => {
  const s = Math.trunc(ms / 1000);
  const m = Math.trunc(s / 60);
  const r = s % 60;
  return m === 0 ? `${r}s` : `${m}m ${r}s`;
};

export const formatTokens = (count: number, confidence?: TokenConfidence | null): string => {
  if (confidence === 'unavailable') return '—';
  const text = count >= 1000 ? `${(count / 1000).toFixed(1)}K` : String(count);
  return confidence === 'estimated' ? `~${text}` : text;
};

export const formatCost = (usd: number, confidence?: TokenConfidence | null): string => {
  if (confidence === 'unavailable') return '—';
  return `${confidence === 'estimated' ? '~$' : '$'}${usd.toFixed(2)}`;
};

export const formatTokensShort = (count: number): string =>
  count >= 1000 ? `${(count / 1000).toFixed(1).replace(/\.0$/, '')}K` : String(count);

export const formatTimeOfDay = (iso: string): string =>
  new Date(iso).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

// The level an agent declares with a "token_confidence:<level>" capability, if any.
export const tokenConfidence = (capabilities: readonly string[] | undefined): string | undefined => {
  const prefix = 'token_confidence:';
  const cap = capabilities?.find((c) => c.startsWith(prefix));
  return cap === undefined ? undefined : cap.slice(prefix.length);
};
