// Where the parts of the office scene go, in canvas pixels, and how they move. The scene
// draws what these answer; nothing here knows the renderer.

import type { Tile, TileType } from './tileMap';
import { screenPoint, type ScreenPoint } from './units';
import { shortenText } from '../../util/text';

const DRAWING_RANK: Readonly<Record<TileType, number>> = {
  floor: 0,
  wall: 1,
  carpet: 2,
  zone: 2.5,
  desk: 3,
  chair: 4,
  monitor: 5,
  plant: 6,
  water_cooler: 6,
  punch_quisk: 6,
};

export const drawingRank = (type: string): number =>
  Object.prototype.hasOwnProperty.call(DRAWING_RANK, type) ? DRAWING_RANK[type as TileType] : 0;

// Lower ranks first; tiles of one rank keep their tile-map order (the sort is stable).
export const sortByDrawingRank = (tiles: readonly Tile[]): Tile[] =>
  [...tiles].sort((a, b) => drawingRank(a.type) - drawingRank(b.type));

// Offline and quisked-off agents hold their seats but are not drawn.
export const isDrawnStatus = (status: string): boolean => status !== 'offline' && status !== 'quisked_off';

export type Expression = 'working' | 'idle';
export const expressionOf = (status: string): Expression => (status === 'working' ? 'working' : 'idle');

// The figure's origin (the middle of its body) and the points hung off it, for a seat at
// (sx, sy): the top-left pixel of the desk's chair cell.
export interface FigurePoints {
  origin: ScreenPoint; // (cx, ay)
  statusDot: ScreenPoint;
  name: ScreenPoint;
  thinkingBaseY: number; // dy
  thinkingXs: [number, number, number];
}

export const figurePoints = ([sx, sy]: ScreenPoint, tileSize: number): FigurePoints => {
  const ay = sy - tileSize + 5;
  const cx = sx + tileSize / 2;
  return {
    origin: screenPoint(cx, ay),
    statusDot: screenPoint(cx + 16, ay - 10),
    name: screenPoint(sx, sy + tileSize + 4),
    thinkingBaseY: ay - 28,
    thinkingXs: [cx - 8, cx, cx + 8],
  };
};

export const STATUS_DOT_RADIUS = 4;
export const THINKING_DOT_RADIUS = 3;

// A name is shown up to its first blank.
export const displayName = (name: string): string => {
  const blank = name.indexOf(' ');
  return blank < 0 ? name : name.slice(0, blank);
};

const BUBBLE_MAX_CHARS = 20;

export const bubbleText = (title: string | undefined): string => {
  const text = title ? title : 'Working…';
  return shortenText(text, BUBBLE_MAX_CHARS, BUBBLE_MAX_CHARS, '…');
};

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BubbleBox {
  box: Rect;
  text: ScreenPoint;
  bar: Rect | null; // the progress bar, when the task has progress
}

export const PROGRESS_BAR = { width: 60, height: 4 } as const;

// The speech bubble over a working figure, from the measured size of its text (a text that
// measures nothing counts 4 × 6 pixels per character).
export const bubbleBox = (
  text: string,
  measured: { width: number; height: number },
  cx: number,
  dy: number,
  withBar: boolean,
): BubbleBox => {
  const textWidth = measured.width > 0 ? measured.width : text.length * 4;
  const textHeight = measured.height > 0 ? measured.height : 6;
  const width = Math.min(120, Math.max(30, textWidth + 12));
  const height = textHeight + 8;
  const bottom = withBar ? dy - 12 : dy - 6;
  const box = { x: cx - width / 2, y: bottom - height, width, height };
  const bar = withBar ? { x: cx - PROGRESS_BAR.width / 2, y: bottom + 2, ...PROGRESS_BAR } : null;
  return { box, text: screenPoint(box.x + 6, box.y + 4), bar };
};

// The smallest rectangle of whole screen pixels, at `scale` screen pixels to a scene pixel,
// that covers `r`, in scene pixels.
// Whether two rectangles share any area (touching edges share none).
export const overlaps = (a: Rect, b: Rect): boolean =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export const pixelCover = (r: Rect, scale: number): Rect => {
  const x = Math.floor(r.x * scale) / scale;
  const y = Math.floor(r.y * scale) / scale;
  return { x, y, width: Math.ceil((r.x + r.width) * scale) / scale - x, height: Math.ceil((r.y + r.height) * scale) / scale - y };
};

export const selectionOutline = ([sx, sy]: ScreenPoint, tileSize: number): Rect => ({
  x: sx - 3,
  y: sy - tileSize - 18,
  width: tileSize + 6,
  height: 2 * tileSize + 21,
});

// The chair of a desk: the occupied sprite fills the chair cell, the empty one stands over
// the desk, and without either sprite a square inset by 6 pixels marks it.
export const chairRect = ([sx, sy]: ScreenPoint, tileSize: number, occupied: boolean): Rect =>
  occupied ? { x: sx, y: sy, width: tileSize, height: tileSize } : { x: sx, y: sy - 48, width: 32, height: 40 };

export const chairFallbackRect = ([sx, sy]: ScreenPoint, tileSize: number): Rect => ({
  x: sx + 6,
  y: sy + 6,
  width: tileSize - 12,
  height: tileSize - 12,
});

// Per-frame motion, t in seconds since the page loaded.
export const statusDotAlpha = (t: number): number => 0.4 + 0.6 * (0.5 + 0.5 * Math.sin(Math.PI * t));

// How far a thinking dot bobs above and below its place at rest.
export const THINKING_BOB = 4;

export const thinkingDotY = (baseY: number, t: number, index: number): number =>
  baseY + THINKING_BOB * Math.sin((2 * Math.PI * ((t + 0.4 * index) % 1.2)) / 1.2);

// Where a frame that only moves what moves draws: around each status dot, each thinking dot
// over the whole of its bob, each progress bar, with a pixel more on every side for the soft
// edges of the shapes.
export const motionAreas = (
  dots: Iterable<{ x: number; y: number }>,
  thinking: Iterable<readonly [number, number]>,
  bars: Iterable<Rect>,
): Rect[] => {
  const around = (x: number, y: number, rx: number, ry: number): Rect => ({ x: x - rx - 1, y: y - ry - 1, width: 2 * rx + 2, height: 2 * ry + 2 });
  return [
    ...[...dots].map(({ x, y }) => around(x, y, STATUS_DOT_RADIUS, STATUS_DOT_RADIUS)),
    ...[...thinking].map(([x, y]) => around(x, y, THINKING_DOT_RADIUS, THINKING_DOT_RADIUS + THINKING_BOB)),
    ...[...bars].map((b) => ({ x: b.x - 1, y: b.y - 1, width: b.width + 2, height: b.height + 2 })),
  ];
};

// Within a thousandth of a percent the bar lands on its target: the width left to go is far
// below a pixel's smallest shade, and a bar that has arrived needs no more frames drawn.
export const easeProgress = (displayed: number, target: number): number => {
  const next = displayed + (target - displayed) * 0.05;
  return Math.abs(target - next) < 1e-3 ? target : next;
};

// The filled part of a progress bar showing `displayed` percent.
export const progressFill = (bar: Rect, displayed: number): Rect => ({ ...bar, width: (bar.width * displayed) / 100 });
