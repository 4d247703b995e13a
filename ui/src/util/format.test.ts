import { describe, expect, it } from 'vitest';
import { formatCost, formatDuration, formatTokens, formatTokensShort, tokenConfidence } from './format';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [999, '0s'],
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [222_000, '3m 42s'],
    [3_700_000, '61m 40s'],
  ])('%i ms -> %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('formatTokens', () => {
  it.each([
    [999, undefined, '999'],
    [1000, undefined, '1.0K'],
    [12_400, undefined, '12.4K'],
    [999, 'estimated', '~999'],
    [12_400, 'estimated', '~12.4K'],
    [12_400, 'unavailable', '—'],
    [5, 'something-else', '5'],
  ])('%i with %s -> %s', (n, level, text) => expect(formatTokens(n, level)).toBe(text));
});

describe('formatCost', () => {
  it.each([
    [0.74, undefined, '$0.74'],
    [2.0, 'estimated', '~$2.00'],
    [1.005, 'unavailable', '—'],
    [0, undefined, '$0.00'],
  ])('%d with %s -> %s', (usd, level, text) => expect(formatCost(usd, level)).toBe(text));
});

describe('formatTokensShort', () => {
  it.each([
    [999, '999'],
    [1000, '1K'],
    [2000, '2K'],
    [12_400, '12.4K'],
    [38_600, '38.6K'],
  ])('%i -> %s', (n, text) => expect(formatTokensShort(n)).toBe(text));
});

describe('tokenConfidence', () => {
  it.each([
    [undefined, undefined],
    [['code', 'chat'], undefined],
    [['read_only', 'token_confidence:estimated'], 'estimated'],
    [['token_confidence:unavailable'], 'unavailable'],
  ])('%j -> %s', (caps, level) => expect(tokenConfidence(caps)).toBe(level));
});
