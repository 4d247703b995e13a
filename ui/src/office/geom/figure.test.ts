import { describe, expect, it } from 'vitest';
import {
  bubbleBox,
  bubbleText,
  displayName,
  drawingRank,
  easeProgress,
  overlaps,
  pixelCover,
  progressFill,
  figurePoints,
  motionAreas,
  selectionOutline,
  sortByDrawingRank,
  statusDotAlpha,
  thinkingDotY,
  STATUS_DOT_RADIUS,
  THINKING_DOT_RADIUS,
} from './figure';
import type { Tile } from './tileMap';
import { screenPoint } from './units';

describe('tile drawing order', () => {
  it('sorts by rank and keeps the map order within a rank; unknown types rank 0', () => {
    const t = (type: string, x: number) => ({ type, x, y: 0, width: 1, height: 1, color: '#000000' }) as unknown as Tile;
    const tiles = [t('plant', 0), t('desk', 1), t('floor', 2), t('zone', 3), t('carpet', 4), t('lamp', 5), t('floor', 6)];
    expect(sortByDrawingRank(tiles).map((x) => `${x.type}${x.x}`)).toEqual(['floor2', 'lamp5', 'floor6', 'carpet4', 'zone3', 'desk1', 'plant0']);
    expect(drawingRank('toString')).toBe(0);
  });
});

describe('figure texts', () => {
  it.each([
    ['Ada Lovelace', 'Ada'],
    ['Grace', 'Grace'],
    ['', ''],
  ])('name %j is shown as %j', (name, shown) => expect(displayName(name)).toBe(shown));

  it.each([
    [undefined, 'Working…'],
    ['', 'Working…'],
    ['x'.repeat(20), 'x'.repeat(20)],
    ['y'.repeat(21), `${'y'.repeat(20)}…`],
  ])('bubble for %j', (title, text) => expect(bubbleText(title)).toBe(text));
});

describe('figure geometry at the seat (96, 160), tile 32', () => {
  const p = figurePoints(screenPoint(96, 160), 32);

  it('hangs the parts off the figure origin', () => {
    expect(p).toEqual({ origin: [112, 133], statusDot: [128, 123], name: [96, 196], thinkingBaseY: 105, thinkingXs: [104, 112, 120] });
    expect(selectionOutline(screenPoint(96, 160), 32)).toEqual({ x: 93, y: 110, width: 38, height: 85 });
  });

  it.each([
    // text, measured, bar -> box
    ['short', { width: 10, height: 5 }, false, { x: 97, y: 86, width: 30, height: 13 }],
    ['mid', { width: 50, height: 5 }, true, { x: 81, y: 80, width: 62, height: 13 }],
    ['long', { width: 400, height: 5 }, false, { x: 52, y: 86, width: 120, height: 13 }],
    ['unmeasured', { width: 0, height: 0 }, false, { x: 86, y: 85, width: 10 * 4 + 12, height: 14 }],
  ])('bubble of %s text', (text, measured, bar, box) => {
    const b = bubbleBox(text, measured, 112, p.thinkingBaseY, bar);
    expect(b.box).toEqual(box);
    expect(b.box.y + b.box.height).toBe(bar ? 93 : 99); // 6 pixels lower without a bar
    expect(b.text).toEqual([box.x + 6, box.y + 4]);
    expect(b.bar).toEqual(bar ? { x: 82, y: 95, width: 60, height: 4 } : null);
  });
});

describe('motion', () => {
  it.each([
    [0, 0.7],
    [0.5, 1],
    [1.5, 0.4],
    [2.5, 1],
  ])('status dot at t=%d has opacity %d', (t, alpha) => expect(statusDotAlpha(t)).toBeCloseTo(alpha));

  it('bobs each thinking dot 4 pixels every 1.2 s, 0.4 s behind its left neighbour', () => {
    expect(thinkingDotY(100, 0.3, 0)).toBeCloseTo(104);
    expect(thinkingDotY(100, 0.9, 0)).toBeCloseTo(96);
    expect(thinkingDotY(100, 1.5, 0)).toBeCloseTo(104);
    expect(thinkingDotY(100, 0.3 - 0.4 + 1.2, 1)).toBeCloseTo(104);
  });

  it('eases the displayed progress 5 % of the way each frame', () => {
    expect(easeProgress(0, 100)).toBeCloseTo(5);
    expect(easeProgress(80, 40)).toBeCloseTo(78);
  });

  // It used to approach its target for ever, so the bars were drawn again every frame.
  it.each([
    [0, 40],
    [100, 0],
    [39.9, 40],
  ])('arrives at its target from %d to %d, and stays there', (from, target) => {
    let displayed = from;
    for (let i = 0; i < 400 && displayed !== target; i++) displayed = easeProgress(displayed, target);
    expect(displayed).toBe(target);
    expect(easeProgress(target, target)).toBe(target);
  });

  it('fills the bar in proportion to the progress shown', () => {
    const bar = { x: 10, y: 20, width: 60, height: 4 };
    expect(progressFill(bar, 25)).toEqual({ x: 10, y: 20, width: 15, height: 4 });
    expect(progressFill(bar, 0).width).toBe(0);
  });

  // A frame of motion alone is drawn only within these areas: a dot outside them at some
  // moment would leave a trail of itself on the canvas.
  it('draws the motion only where it is: each status dot, each thinking dot wherever it bobs, each bar', () => {
    const inside = (r: { x: number; y: number; width: number; height: number }, x0: number, y0: number, x1: number, y1: number) =>
      r.x <= x0 && r.y <= y0 && r.x + r.width >= x1 && r.y + r.height >= y1;
    const bar = { x: 40, y: 60, width: 30, height: 4 };
    const [dot, think, drawnBar] = motionAreas([{ x: 10, y: 20 }], [[100, 50]], [bar]);
    expect(inside(dot, 10 - STATUS_DOT_RADIUS, 20 - STATUS_DOT_RADIUS, 10 + STATUS_DOT_RADIUS, 20 + STATUS_DOT_RADIUS)).toBe(true);
    for (let t = 0; t < 1.2; t += 0.05) {
      const y = thinkingDotY(50, t, 0);
      expect(inside(think, 100 - THINKING_DOT_RADIUS, y - THINKING_DOT_RADIUS, 100 + THINKING_DOT_RADIUS, y + THINKING_DOT_RADIUS)).toBe(true);
    }
    expect(inside(drawnBar, bar.x, bar.y, bar.x + bar.width, bar.y + bar.height)).toBe(true);
    expect(think.height).toBeLessThan(4 * THINKING_DOT_RADIUS + 8);
  });
});

describe('overlaps', () => {
  const a = { x: 10, y: 10, width: 10, height: 10 };
  it.each([
    ['inside', { x: 12, y: 12, width: 2, height: 2 }, true],
    ['around', { x: 0, y: 0, width: 40, height: 40 }, true],
    ['across one corner', { x: 19, y: 19, width: 5, height: 5 }, true],
    ['touching the right edge', { x: 20, y: 10, width: 5, height: 10 }, false],
    ['touching the top edge', { x: 10, y: 5, width: 10, height: 5 }, false],
    ['beside, level with it', { x: 30, y: 12, width: 5, height: 2 }, false],
    ['above, in line with it', { x: 12, y: 0, width: 2, height: 5 }, false],
  ])('%s', (_, b, want) => {
    expect(overlaps(a, b)).toBe(want);
    expect(overlaps(b, a)).toBe(want);
  });
});

describe('pixelCover', () => {
  it.each([
    ['already whole', { x: 2, y: 3, width: 4, height: 5 }, 1, { x: 2, y: 3, width: 4, height: 5 }],
    ['grown outwards', { x: 2.5, y: 3.2, width: 1, height: 0.1 }, 1, { x: 2, y: 3, width: 2, height: 1 }],
    ['shrunk scene', { x: 3, y: 5, width: 3, height: 1 }, 0.5, { x: 2, y: 4, width: 4, height: 2 }],
    ['enlarged scene', { x: 1.3, y: 0, width: 1, height: 1 }, 2, { x: 1, y: 0, width: 1.5, height: 1 }],
  ])('%s', (_, r, scale, cover) => expect(pixelCover(r, scale)).toEqual(cover));
});
