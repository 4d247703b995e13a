// Where the office's texts go on screen: zone and fixture labels, names and speech bubbles,
// set over the canvas in type of their own so that they stay readable at any scale. Each is at
// least MIN_TEXT_PX tall, lies within the canvas and clear of every other text: a text is
// moved off another (a bubble up, the rest down) rather than drawn under it.

import { PALETTE } from '../../theme';
import type { Size } from './fit';
import { bubbleText, displayName, figurePoints, overlaps, type Rect } from './figure';
import type { OfficeTileMap } from './tileMap';
import { screenPoint, type ScreenPoint } from './units';

export const MIN_TEXT_PX = 9;
// A line is this many ems high.
const LINE_EM = 1.25;

// How wide a line of a text of this kind is set at `px`, in screen pixels (labels are set in
// the display font, names and bubbles in the body font, which reads better small).
export type MeasureText = (line: string, px: number, kind: SceneTextKind) => number;

export type SceneTextKind = 'label' | 'name' | 'bubble';

export interface SceneText {
  key: string;
  kind: SceneTextKind;
  text: string;
  // The font size the scene gives it, in scene pixels.
  size: number;
  colour: string;
  // In scene pixels: a label's or a name's top-left corner; a bubble's bottom centre.
  at: ScreenPoint;
}

export interface PlacedText {
  key: string;
  kind: SceneTextKind;
  colour: string;
  lines: string[];
  fontPx: number;
  lineHeight: number;
  // Screen pixels from the canvas's top-left corner; a bubble's box holds its padding.
  box: Rect;
  padding: [x: number, y: number];
}

export const textPx = (size: number, scale: number): number => Math.max(MIN_TEXT_PX, Math.round(size * scale));

// Lines of at most `maxChars` characters, broken at blanks where a word fits, else within it.
export const wrapText = (text: string, maxChars: number): string[] => {
  const limit = Math.max(1, maxChars);
  const lines: string[] = [];
  let line: string[] = [];
  for (const word of text.split(' ')) {
    let chars = Array.from(word);
    const room = line.length === 0 ? limit : limit - line.length - 1;
    if (chars.length <= room) {
      if (line.length > 0) line.push(' ');
      line.push(...chars);
      continue;
    }
    if (line.length > 0) lines.push(line.join(''));
    line = [];
    while (chars.length > limit) {
      lines.push(chars.slice(0, limit).join(''));
      chars = chars.slice(limit);
    }
    line = chars;
  }
  if (line.length > 0 || lines.length === 0) lines.push(line.join(''));
  return lines;
};

// The text's box where the scene puts it, before it is moved clear of others.
const boxOf = (t: SceneText, scale: number, measure: MeasureText): Omit<PlacedText, 'key' | 'kind' | 'colour'> => {
  const fontPx = textPx(t.size, scale);
  const lineHeight = Math.ceil(fontPx * LINE_EM);
  const [x, y] = [Math.round(t.at[0] * scale), Math.round(t.at[1] * scale)];
  const widest = (lines: string[]) => Math.ceil(Math.max(...lines.map((l) => measure(l, fontPx, t.kind))));
  if (t.kind !== 'bubble') {
    const lines = [t.text];
    return { lines, fontPx, lineHeight, box: { x, y, width: widest(lines), height: lineHeight }, padding: [0, 0] };
  }
  // The scene's bubble: 6 and 4 pixels of padding, 30 to 120 pixels wide, wider where type
  // larger than the scene's would not fit twelve characters a line.
  const padding: [number, number] = [Math.max(3, Math.round(6 * scale)), Math.max(2, Math.round(4 * scale))];
  const inner = Math.max(120 * scale - 2 * padding[0], measure('M'.repeat(12), fontPx, t.kind) * 0.75);
  let lines = [t.text];
  for (let chars = Array.from(t.text).length; chars > 1 && widest(lines) > inner; chars--) lines = wrapText(t.text, chars - 1);
  const width = Math.max(Math.ceil(30 * scale), widest(lines) + 2 * padding[0]);
  const height = lines.length * lineHeight + 2 * padding[1];
  return { lines, fontPx, lineHeight, box: { x: Math.round(x - width / 2), y: Math.round(y - height), width, height }, padding };
};

const within = (r: Rect, area: Size): Rect => ({
  ...r,
  x: Math.max(0, Math.min(r.x, area.width - r.width)),
  y: Math.max(0, Math.min(r.y, area.height - r.height)),
});

// The boxes placed so far, by the cells of a coarse grid they reach, so that a new box is
// checked against its neighbours only.
class PlacedBoxes {
  private cells = new Map<number, Rect[]>();
  private static readonly CELL = 64;

  // A cell's number; the canvas is far smaller than the 4096 cells a side this leaves.
  private static cellsOf(r: Rect, visit: (cell: number) => boolean | void): boolean {
    const c = PlacedBoxes.CELL;
    for (let i = Math.floor(r.x / c); i <= Math.floor((r.x + r.width) / c); i++) {
      for (let j = Math.floor(r.y / c); j <= Math.floor((r.y + r.height) / c); j++) if (visit((i + 2048) * 4096 + j + 2048) === false) return false;
    }
    return true;
  }

  clear(r: Rect): boolean {
    return PlacedBoxes.cellsOf(r, (k) => !(this.cells.get(k) ?? []).some((p) => overlaps(p, r)));
  }

  add(r: Rect): void {
    PlacedBoxes.cellsOf(r, (k) => {
      const list = this.cells.get(k);
      if (list) list.push(r);
      else this.cells.set(k, [r]);
    });
  }
}

const ORDER: Record<SceneTextKind, number> = { label: 0, name: 1, bubble: 2 };

// The places tried for a text, in steps of half its line height, nearest first: up and down
// before sideways, and a bubble up (towards the space over its figure) before down.
const DX = 6;
const DY = 24;
const offsets = (kind: SceneTextKind): Array<[number, number]> => {
  const out: Array<[number, number, number]> = [];
  for (let dx = -DX; dx <= DX; dx++) {
    for (let dy = -DY; dy <= DY; dy++) {
      const away = (kind === 'bubble' ? dy > 0 : dy < 0) ? 1.5 : 1;
      out.push([dx, dy, Math.abs(dy) * away + 2 * Math.abs(dx)]);
    }
  }
  return out.sort((a, b) => a[2] - b[2]).map(([dx, dy]) => [dx, dy]);
};
const OFFSETS: Record<SceneTextKind, Array<[number, number]>> = { label: offsets('label'), name: offsets('name'), bubble: offsets('bubble') };

type Shape = ReturnType<typeof boxOf>;

// A text's box where the scene puts it and the area every place tried for it lies in: the
// boxes placed before it decide where it goes only where they reach into that area.
const shapeOf = (t: SceneText, scale: number, canvas: Size, measure: MeasureText): { shape: Shape; reach: Rect } => {
  const shape = boxOf(t, scale, measure);
  const step = Math.max(2, Math.round(shape.lineHeight / 2));
  const { box } = shape;
  const first = within({ ...box, x: box.x - DX * step, y: box.y - DY * step }, canvas);
  const last = within({ ...box, x: box.x + DX * step, y: box.y + DY * step }, canvas);
  return { shape, reach: { x: first.x, y: first.y, width: last.x - first.x + box.width, height: last.y - first.y + box.height } };
};

const placeOne = (t: SceneText, shape: Shape, canvas: Size, placed: PlacedBoxes): Rect => {
  const step = Math.max(2, Math.round(shape.lineHeight / 2));
  for (const [dx, dy] of OFFSETS[t.kind]) {
    const candidate = within({ ...shape.box, x: shape.box.x + dx * step, y: shape.box.y + dy * step }, canvas);
    if (placed.clear(candidate)) return candidate;
  }
  return within(shape.box, canvas);
};

const inOrder = (texts: readonly SceneText[]) => [...texts].sort((a, b) => ORDER[a.kind] - ORDER[b.kind]);

// Labels first, then names, then bubbles; each where the scene puts it when that is clear,
// else at the nearest clear place, else where the scene puts it.
export const placeTexts = (texts: readonly SceneText[], scale: number, canvas: Size, measure: MeasureText): PlacedText[] => {
  const placed = new PlacedBoxes();
  return inOrder(texts).map((t) => {
    const { shape } = shapeOf(t, scale, canvas, measure);
    const box = placeOne(t, shape, canvas, placed);
    placed.add(box);
    return { key: t.key, kind: t.kind, colour: t.colour, ...shape, box };
  });
};

const sameRect = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const sameShape = (a: SceneText, b: SceneText) =>
  a === b || (a.kind === b.kind && a.text === b.text && a.size === b.size && a.at[0] === b.at[0] && a.at[1] === b.at[1]);

export type TextPlacer = (texts: readonly SceneText[], scale: number, canvas: Size) => PlacedText[];

// placeTexts for a run of calls, each placing again only the texts that may land elsewhere
// than at the last call: its answer is placeTexts's, with the very objects of the last answer
// for the texts placed as they were. A text goes where the boxes placed before it leave room
// within its reach, so one whose shape is the same and into whose reach no box placed before
// it came, went or moved lands where it did.
export const createTextPlacer = (measure: MeasureText): TextPlacer => {
  interface Entry {
    text: SceneText;
    shape: Shape;
    reach: Rect;
    placed: PlacedText;
  }
  let last: { scale: number; width: number; height: number; entries: Map<string, Entry> } | null = null;

  return (texts, scale, canvas) => {
    const ordered = inOrder(texts);
    const now = new Set(ordered.map((t) => t.key));
    let before = last && last.scale === scale && last.width === canvas.width && last.height === canvas.height ? last.entries : null;
    if (before) {
      // Texts kept must keep their order among themselves: one placed before another now
      // but after it then has a box in its way that no change shows.
      const keptNow = ordered.filter((t) => before!.has(t.key));
      let i = 0;
      for (const key of before.keys()) {
        if (i < keptNow.length && keptNow[i].key === key) i++;
        else if (now.has(key)) {
          before = null;
          break;
        }
      }
    }
    // Boxes that came, went or moved, for the texts placed after them.
    const moved: Rect[] = [];
    if (before) {
      for (const [key, e] of before) if (!now.has(key)) moved.push(e.placed.box);
    }
    const placed = new PlacedBoxes();
    const entries = new Map<string, Entry>();
    const out = ordered.map((t) => {
      const was = before?.get(t.key);
      const same = was !== undefined && sameShape(was.text, t);
      const { shape, reach } = same ? was : shapeOf(t, scale, canvas, measure);
      let result: PlacedText;
      if (same && !moved.some((m) => overlaps(m, reach))) {
        result = was.placed.colour === t.colour ? was.placed : { ...was.placed, colour: t.colour };
      } else {
        const box = placeOne(t, shape, canvas, placed);
        if (!was || !sameRect(was.placed.box, box)) moved.push(...(was ? [was.placed.box] : []), box);
        result = same && sameRect(was.placed.box, box) && was.placed.colour === t.colour ? was.placed : { key: t.key, kind: t.kind, colour: t.colour, ...shape, box };
      }
      placed.add(result.box);
      entries.set(t.key, { text: t, shape, reach, placed: result });
      return result;
    });
    last = { scale, width: canvas.width, height: canvas.height, entries };
    return out;
  };
};

// The department labels and the punch quisk's label of a floor plan.
export const layoutTexts = (map: OfficeTileMap): SceneText[] => {
  const ts = map.tileSize;
  const texts: SceneText[] = map.departments.map((d, i) => ({
    key: `label:${i}`,
    kind: 'label',
    text: d.name,
    size: 7,
    colour: PALETTE.inkSoft,
    at: screenPoint(d.labelX * ts, d.labelY * ts),
  }));
  const quisk = map.tiles.find((t) => t.type === 'punch_quisk' && t.label);
  if (quisk) {
    texts.push({ key: 'label:quisk', kind: 'label', text: quisk.label!, size: 6, colour: PALETTE.ink, at: screenPoint(quisk.x * ts + 2, (quisk.y + 1) * ts + 2) });
  }
  return texts;
};

export interface TextedFigure {
  id: string;
  name: string;
  status: string;
  task?: { title?: string; progress?: number };
}

// A drawn agent's name under its desk and, while it works, the speech bubble over its thinking
// dots: its bottom 6 pixels above them, or 12 with a progress bar between.
export const figureTexts = (a: TextedFigure, seat: ScreenPoint, ts: number): SceneText[] => {
  const p = figurePoints(seat, ts);
  const texts: SceneText[] = [
    { key: `name:${a.id}`, kind: 'name', text: displayName(a.name), size: 5, colour: PALETTE.ink, at: p.name },
  ];
  if (a.status === 'working') {
    const bottom = p.thinkingBaseY - ((a.task?.progress ?? 0) > 0 ? 12 : 6);
    texts.push({
      key: `bubble:${a.id}`,
      kind: 'bubble',
      text: bubbleText(a.task?.title),
      size: 5,
      colour: PALETTE.ink,
      at: screenPoint(p.origin[0], bottom),
    });
  }
  return texts;
};
