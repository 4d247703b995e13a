import { describe, expect, it } from 'vitest';
import {
  fileTypeIcon,
  formatActivityAge,
  formatFileAge,
  formatFileSize,
  formatShiftLength,
  formatTopBarDate,
  outputPreview,
  shiftLength,
  statusLabel,
} from './format';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

describe('formatTopBarDate', () => {
  it.each([
    [new Date(2026, 0, 5, 0, 0), 'Mon 5 Jan 2026'],
    [new Date(2026, 11, 31, 23, 59), 'Thu 31 Dec 2026'],
    [new Date(2025, 5, 1, 12), 'Sun 1 Jun 2025'],
  ])('%s -> %s', (d, text) => expect(formatTopBarDate(d)).toBe(text));
});

describe('formatShiftLength', () => {
  it.each([
    [0, '0m'],
    [59 * MIN, '59m'],
    [60 * MIN, '1h 0m'],
    [61 * MIN, '1h 1m'],
    [25 * 60 * MIN + 5 * MIN, '25h 5m'],
    // A punch stamped ahead of this clock reads as a shift just begun.
    [-5 * MIN, '0m'],
  ])('%i ms -> %s', (ms, text) => expect(formatShiftLength(ms)).toBe(text));

  it('reads "—" without a shift or for a start time that does not parse', () => {
    expect(shiftLength(undefined, NOW)).toBe('—');
    expect(shiftLength('yesterday', NOW)).toBe('—');
    expect(shiftLength(ago(90 * MIN), NOW)).toBe('1h 30m');
  });
});

describe('ages', () => {
  it.each([
    [59_000, 'just now'],
    [MIN, '1m ago'],
    [59 * MIN, '59m ago'],
    [60 * MIN, '1h ago'],
    [23 * 60 * MIN + 59 * MIN, '23h ago'],
    [24 * 60 * MIN, '1d ago'],
    [-10 * MIN, 'just now'],
  ])('activity %i ms old -> %s', (ms, text) => expect(formatActivityAge(ago(ms), NOW)).toBe(text));

  it.each([
    [59_999, 'just now'],
    [60_000, '1m ago'],
    [60 * MIN, '1h ago'],
    [49 * 60 * MIN, '49h ago'],
  ])('file %i ms old -> %s (no days)', (ms, text) => expect(formatFileAge(ago(ms), NOW)).toBe(text));

  it('reads "—" for a time that does not parse', () => {
    expect(formatActivityAge('ts', NOW)).toBe('—');
    expect(formatFileAge('', NOW)).toBe('—');
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1_048_576 + 104_858, '5.1 MB'],
  ])('%i -> %s', (n, text) => expect(formatFileSize(n)).toBe(text));
});

describe('fileTypeIcon', () => {
  it.each([
    ['index.tsx', '📄'],
    ['main.PY', '🐍'],
    ['Cargo.toml', '⚙️'],
    ['notes.md', '📖'],
    ['archive.tar.gz', '📁'],
    ['json', '📋'],
    ['Makefile', '📁'],
    ['.env', '📁'],
    ['constructor', '📁'],
    ['x.toString', '📁'],
  ])('%s -> %s', (name, icon) => expect(fileTypeIcon(name)).toBe(icon));
});

describe('texts', () => {
  it('replaces only the first "_" of a status', () => {
    expect(statusLabel('quisked_on')).toBe('quisked on');
    expect(statusLabel('a_b_c')).toBe('a b_c');
  });

  it.each([
    ['x'.repeat(80), 'x'.repeat(80)],
    ['x'.repeat(81), `${'x'.repeat(77)}…`],
    ['<b>bold</b> ok', 'bold ok'],
    ['', ''],
  ])('previews %s', (output, preview) => expect(outputPreview(output)).toBe(preview));
});
