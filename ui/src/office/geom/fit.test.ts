import { describe, expect, it } from 'vitest';
import { fitScale } from './fit';

const OFFICE = { width: 960, height: 672 }; // 30 × 21 cells of 32 px

describe('fitScale', () => {
  // The office was drawn at 960 px into a 760 px area, and its right quarter was cut off.
  it.each([
    ['the default window (1280x800)', 760, 752, 25 / 32],
    ['the smallest window (1024x700)', 504, 652, 16 / 32],
    ['a large window (1920x1080)', 1400, 1032, 1],
    ['room for twice the size', 1920, 1400, 2],
    ['a tall narrow area', 500, 2000, 16 / 32],
    ['an area without a size yet', 0, 0, 1],
    ['an area far too small: a pixel a cell', 10, 10, 1 / 32],
  ])('%s', (_, width, height, scale) => {
    const s = fitScale(OFFICE, 32, { width, height });
    expect(s).toBe(scale);
    expect(Number.isInteger(s * 32)).toBe(true);
  });
});
