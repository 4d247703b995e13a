import { describe, expect, it } from 'vitest';
import { overlaps } from './figure';
import { fitScene } from './fit';
import { DEFAULT_OFFICE_LAYOUT } from './layout';
import { MIN_TEXT_PX, createTextPlacer, figureTexts, layoutTexts, placeTexts, wrapText, type MeasureText, type SceneText } from './sceneText';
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

describe('createTextPlacer', () => {
  // The crowded office at the smallest window, changed one agent at a time as status changes
  // change it: a bubble comes or goes (pushing texts about), a title or a progress changes
  // its box, an agent leaves and comes back, a text changes colour only.
  it('places every text of a run of changes where placeTexts does', () => {
    const { scale } = fitScene(scene, map.tileSize, { width: 1024, height: 700 });
    const canvas = { width: Math.round(scene.width * scale), height: Math.round(scene.height * scale) };
    const seats = [...seatPositions(map)];
    const status = new Map(seats.map(([desk], i) => [desk, FRONT.has(desk) || i % 3 === 1 ? 'working' : 'quisked_on']));
    const title = new Map<string, string>();
    const progress = new Map<string, number>();
    const gone = new Set<string>();
    let colour = '#000';
    const texts = (): SceneText[] => [
      ...layoutTexts(map),
      ...seats.flatMap(([desk, seat], i) =>
        gone.has(desk)
          ? []
          : figureTexts(
              { id: desk, name: `Alexandra${i} Smith`, status: status.get(desk)!, task: { title: title.get(desk) ?? 'A task with a long title', progress: progress.get(desk) ?? 0 } },
              seat,
              map.tileSize,
            ).map((t, j) => (i === 7 && j === 0 ? { ...t, colour } : t)),
      ),
    ];
    const toggle = (desk: string) => status.set(desk, status.get(desk) === 'working' ? 'quisked_on' : 'working');
    const desks = seats.map(([desk]) => desk);
    const steps: Array<() => void> = [
      () => toggle('desk-1'),
      () => toggle('desk-2'),
      () => toggle('desk-1'),
      () => title.set('desk-5', 'A much longer title that wraps over a few lines of the bubble'),
      () => progress.set('desk-5', 40),
      () => gone.add('desk-6'),
      () => toggle('desk-9'),
      () => gone.delete('desk-6'),
      () => (colour = '#fff'),
      ...desks.map((desk) => () => toggle(desk)),
      ...desks.filter((_, i) => i % 2 === 0).map((desk) => () => progress.set(desk, 70)),
    ];
    const place = createTextPlacer(measure);
    let last = place(texts(), scale, canvas);
    expect(last).toEqual(placeTexts(texts(), scale, canvas, measure));
    let kept = 0;
    for (const [i, step] of steps.entries()) {
      step();
      const now = place(texts(), scale, canvas);
      expect(now, `after step ${i}`).toEqual(placeTexts(texts(), scale, canvas, measure));
      kept += now.filter((t) => last.includes(t)).length;
      last = now;
    }
    // Most texts are handed back as they were: a change is placed again only where it reaches.
    expect(kept).toBeGreaterThan(steps.length * (last.length / 2));
    // Another scale places everything again.
    const { scale: larger } = fitScene(scene, map.tileSize, { width: 1920, height: 1080 });
    const wider = { width: Math.round(scene.width * larger), height: Math.round(scene.height * larger) };
    expect(place(texts(), larger, wider)).toEqual(placeTexts(texts(), larger, wider, measure));
  });

  it('places all again when texts kept change their order', () => {
    const a: SceneText = { key: 'a', kind: 'name', text: 'Alexandra', size: 5, colour: '#000', at: screenPoint(100, 100) };
    const b: SceneText = { ...a, key: 'b', text: 'Bea' };
    const place = createTextPlacer(measure);
    const canvas = { width: 400, height: 400 };
    place([a, b], 1, canvas);
    expect(place([b, a], 1, canvas)).toEqual(placeTexts([b, a], 1, canvas, measure));
  });
});
