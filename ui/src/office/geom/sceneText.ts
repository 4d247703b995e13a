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
  private cells = new Map<string, Rect[]>();
  private static readonly CELL = 64;

  private keysOf(r: Rect): string[] {
    const c = PlacedBoxes.CELL;
    const keys = [];
    for (let i = Math.floor(r.x / c); i <= Math.floor((r.x + r.width) / c); i++) {
      for (let j = Math.floor(r.y / c); j <= Math.floor((r.y + r.height) / c); j++) keys.push(`${i},${j}`);
    }
    return keys;
  }

  clear(r: Rect): boolean {
    return this.keysOf(r).every((k) => !(this.cells.get(k) ?? []).some((p) => overlaps(p, r)));
  }

  add(r: Rect): void {
    for (const k of this.keysOf(r)) {
      const list = this.cells.get(k);
      if (list) list.push(r);
      else this.cells.set(k, [r]);
    }
  }
}

const ORDER: Record<SceneTextKind, number> = { label: 0, name: 1, bubble: 2 };

// The places tried for a text, in steps of half its line height, nearest first: up and down
// before sideways, and a bubble up (towards the space over its figure) before down.
const offsets = (kind: SceneTextKind): Array<[number, number]> => {
  const out: Array<[number, number, number]> = [];
  for (let dx = -6; dx <= 6; dx++) {
    for (let dy = -24; dy <= 24; dy++) {
      const away = (kind === 'bubble' ? dy > 0 : dy < 0) ? 1.5 : 1;
      out.push([dx, dy, Math.abs(dy) * away + 2 * Math.abs(dx)]);
    }
  }
  return out.sort((a, b) => a[2] - b[2]).map(([dx, dy]) => [dx, dy]);
};
const OFFSETS: Record<SceneTextKind, Array<[number, number]>> = { label: offsets('label'), name: offsets('name'), bubble: offsets('bubble') };

// Labels first, then names, then bubbles; each where the scene puts it when that is clear,
// else at the nearest clear place, else where the scene puts it.
export const placeTexts = (texts: readonly SceneText[], scale: number, canvas: Size, measure: MeasureText): PlacedText[] => {
  const placed = new PlacedBoxes();
  const ordered = [...texts].sort((a, b) => ORDER[a.kind] - ORDER[b.kind]);
  return ordered.map((t) => {
    const shape = boxOf(t, scale, measure);
    const step = Math.max(2, Math.round(shape.lineHeight / 2));
    let box = within(shape.box, canvas);
    for (const [dx, dy] of OFFSETS[t.kind]) {
      const candidate = within({ ...shape.box, x: shape.box.x + dx * step, y: shape.box.y + dy * step }, canvas);
      if (placed.clear(candidate)) {
        box = candidate;
        break;
      }
    }
    placed.add(box);
    return { key: t.key, kind: t.kind, colour: t.colour, ...shape, box };
  });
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
