import { describe, expect, it } from 'vitest';
import { fitScale, fitScene } from './fit';

const OFFICE = { width: 960, height: 672 }; // 30 × 21 cells of 32 px

describe('fitScale', () => {
  // The office was drawn at 960 px into a 760 px area, and its right quarter was cut off; then
  // it was enlarged by whole factors only, which left a third of a large window empty.
  it.each([
    ['the default window (1280x800)', 760, 752, 25 / 32],
    ['the smallest window (1024x700)', 504, 652, 16 / 32],
    ['a large window (1920x1080)', 1400, 1032, 46 / 32],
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

describe('fitScene', () => {
  it.each([
    // area, scene on screen, its offset
    ['wide: centred across', 1400, 1032, [1380, 966], [10, 33]],
    ['tall: centred down', 500, 2000, [480, 336], [10, 832]],
    ['exact', 960, 672, [960, 672], [0, 0]],
  ])('%s', (_, width, height, [w, h], [left, top]) => {
    const f = fitScene(OFFICE, 32, { width, height });
    expect([Math.round(960 * f.scale), Math.round(672 * f.scale)]).toEqual([w, h]);
    expect([f.left, f.top]).toEqual([left, top]);
    // As large as the area allows: one more pixel a cell would not fit.
    const next = (f.scale * 32 + 1) / 32;
    expect(960 * next > width || 672 * next > height).toBe(true);
  });
});
