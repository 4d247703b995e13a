import { describe, expect, it } from 'vitest';
import { cutAtWord, cutText, shortenText } from './text';

const wellFormed = (s: string) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

describe('cutText', () => {
  // A cut at a fixed code-unit count used to end on the first half of a surrogate pair.
  it.each([
    ['plain text', 'abcdef', 4, 'abcd'],
    ['short enough', 'abc', 4, 'abc'],
    ['emoji across the end', 'abc😀', 4, 'abc'],
    ['emoji before the end', 'ab😀c', 4, 'ab😀'],
    ['joined emoji sequence', 'a👩‍💻b', 4, 'a'],
    ['flag', 'a🇬🇧', 4, 'a'],
    ['combining mark', 'abce\u0301', 4, 'abc'],
  ])('%s', (_name, text, max, cut) => {
    expect(cutText(text, max)).toBe(cut);
    expect(wellFormed(cutText(text, max))).toBe(true);
  });

  it('keeps a whole text and marks a shortened one', () => {
    expect(shortenText('x'.repeat(50), 50, 47, '…')).toBe('x'.repeat(50));
    expect(shortenText(`${'x'.repeat(46)}😀${'y'.repeat(10)}`, 50, 47, '…')).toBe(`${'x'.repeat(46)}…`);
  });
});

describe('cutAtWord', () => {
  // Board titles made from a task's output used to end mid-word, with no mark that they were cut.
  it.each([
    ['fits as it is', 'Write the report', 20, 'Write the report'],
    ['cut at the last blank, with a mark', 'Write the quarterly report for the board', 20, 'Write the quarterly…'],
    ['punctuation before the cut dropped', 'First, second, third, fourth', 15, 'First, second…'],
    ['lines joined into one', 'Line one\n\nline two', 40, 'Line one line two'],
    ['one long word cut where it must be', 'Supercalifragilisticexpialidocious', 10, 'Supercali…'],
    ['no half emoji at the cut', 'ab😀😀😀😀😀😀', 6, 'ab😀…'],
  ])('%s', (_name, text, max, cut) => {
    expect(cutAtWord(text, max)).toBe(cut);
    expect(cutAtWord(text, max).length).toBeLessThanOrEqual(max);
  });
});
