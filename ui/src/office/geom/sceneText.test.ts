import { describe, expect, it } from 'vitest';
import { overlaps } from './figure';
import { fitScene } from './fit';
import { DEFAULT_OFFICE_LAYOUT } from './layout';
import { MIN_TEXT_PX, figureTexts, layoutTexts, placeTexts, wrapText, type MeasureText, type SceneText } from './sceneText';
import { seatPositions } from './seating';
import { buildOfficeTileMap } from './tileMap';
import { screenPoint } from './units';

describe('wrapText', () => {
  it.each([
    ['fits on one line', 'Write a post', 12, ['Write a post']],
    ['breaks at blanks', 'Write the weekly report', 10, ['Write the', 'weekly', 'report']],
    ['cuts a word longer than a line', 'Supercalifragilistic', 8, ['Supercal', 'ifragili', 'stic']],
    ['keeps characters whole', '😀😀😀 ab', 2, ['😀😀', '😀', 'ab']],
    ['an empty text is one empty line', '', 5, ['']],
  ])('%s', (_, text, max, lines) => {
    expect(wrapText(text, max)).toEqual(lines);
  });
});

// The display font's glyphs are an em wide; the body font's about half that.
const measure: MeasureText = (line, px, kind) => Array.from(line).length * px * (kind === 'label' ? 1 : 0.55);

// The default office full: every desk taken by an agent with a long name, and the agents at
// the zones' front desks (right under the zones' labels) and every third other one working
// on a task with a long title.
const map = buildOfficeTileMap(DEFAULT_OFFICE_LAYOUT);
const scene = { width: map.gridWidth * map.tileSize, height: map.gridHeight * map.tileSize };
const FRONT = new Set(['desk-1', 'desk-5', 'desk-9', 'desk-13']);
const full = (progress: number): SceneText[] => [
  ...layoutTexts(map),
  ...[...seatPositions(map)].flatMap(([desk, seat], i) => {
    const status = FRONT.has(desk) || i % 3 === 1 ? 'working' : 'quisked_on';
    return figureTexts({ id: desk, name: `Alexandra${i} Smith`, status, task: { title: 'A task with a long title', progress } }, seat, map.tileSize);
  }),
];

describe('placeTexts', () => {
  // The office's areas at the smallest, the default and a large window. At the first two the
  // scene's own sizes came out 2.5 to 5 pixels tall, and a bubble at the front desks of a zone
  // covered the zone's label.
  it.each([
    ['1024x700', 504, 652],
    ['1280x800', 760, 752],
    ['1920x1080', 1400, 1032],
  ])('at %s every text is readable, inside the canvas and clear of the others', (_, width, height) => {
    const { scale } = fitScene(scene, map.tileSize, { width, height });
    const canvas = { width: Math.round(scene.width * scale), height: Math.round(scene.height * scale) };
    for (const progress of [0, 40]) {
      const placed = placeTexts(full(progress), scale, canvas, measure);
      expect(placed).toHaveLength(full(progress).length);
      for (const [i, t] of placed.entries()) {
        expect(t.fontPx, t.key).toBeGreaterThanOrEqual(MIN_TEXT_PX);
        expect(t.box.x >= 0 && t.box.y >= 0 && t.box.x + t.box.width <= canvas.width && t.box.y + t.box.height <= canvas.height, t.key).toBe(true);
        const hit = placed.slice(i + 1).find((o) => overlaps(o.box, t.box));
        expect(hit?.key, `${t.key} under another text`).toBeUndefined();
      }
    }
  });

  it('leaves a text where the scene puts it when nothing is in its way, scaled', () => {
    const [name] = placeTexts([{ key: 'n', kind: 'name', text: 'Zoe', size: 5, colour: '#000', at: screenPoint(96, 200) }], 2, { width: 960, height: 672 }, measure);
    expect(name.box).toEqual({ x: 192, y: 400, width: 17, height: 13 });
    const [bubble] = placeTexts([{ key: 'b', kind: 'bubble', text: 'Hi', size: 5, colour: '#000', at: screenPoint(100, 100) }], 1, { width: 960, height: 672 }, measure);
    // 30 pixels wide at the least, its bottom centre on the point.
    expect(bubble.box).toEqual({ x: 85, y: 100 - bubble.box.height, width: 30, height: 12 + 2 * 4 });
    expect(bubble.lines).toEqual(['Hi']);
  });
});
