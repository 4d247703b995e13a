// The office scene's drawing functions: each fills a layer from plain values and keeps no
// state of its own.
import { Container, Graphics, Sprite, type Texture } from 'pixi.js';
import { PALETTE, hexToNumber, statusColour } from '../../theme';
import type { AgentState } from '../../types';
import {
  STATUS_DOT_RADIUS,
  THINKING_DOT_RADIUS,
  bubbleBox,
  chairFallbackRect,
  chairRect,
  expressionOf,
  figurePoints,
  progressFill,
  sortByDrawingRank,
  type Rect,
} from '../geom/figure';
import type { OfficeTileMap, Tile } from '../geom/tileMap';
import { screenPoint, type ScreenPoint } from '../geom/units';
import { composeAvatar } from './avatar';
import type { OfficeSprites } from './officeSprites';

const colour = hexToNumber;

const stretched = (texture: Texture, r: Rect): Sprite => {
  const s = new Sprite(texture);
  s.position.set(r.x, r.y);
  s.setSize(r.width, r.height);
  return s;
};

const filledRect = (r: Rect, fill: string, alpha = 1): Graphics =>
  new Graphics().rect(r.x, r.y, r.width, r.height).fill({ color: colour(fill), alpha });

const tileRect = (t: Tile, ts: number): Rect => ({ x: t.x * ts, y: t.y * ts, width: t.width * ts, height: t.height * ts });

const drawTile = (layer: Container, t: Tile, ts: number, sprites: OfficeSprites): void => {
  const r = tileRect(t, ts);
  switch (t.type) {
    case 'desk':
    case 'chair':
    case 'monitor':
      return; // the desk layer and the chair layer draw these
    case 'zone':
      layer.addChild(filledRect(r, t.color, 0.15));
      return;
    case 'floor':
      if (!sprites.floor) break;
      for (let i = 0; i < t.width; i++) {
        for (let j = 0; j < t.height; j++) layer.addChild(stretched(sprites.floor, { x: r.x + i * ts, y: r.y + j * ts, width: ts, height: ts }));
      }
      return;
    case 'wall':
    case 'carpet': {
      const sprite = sprites[t.type];
      if (!sprite) break;
      layer.addChild(stretched(sprite, { x: r.x, y: r.y, width: ts, height: ts }));
      return;
    }
    case 'plant':
      layer.addChild(filledRect({ x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 }, t.color));
      return;
  }
  layer.addChild(filledRect(r, t.color));
};

// Tiles by drawing rank.
export const drawFloorPlan = (layer: Container, map: OfficeTileMap, sprites: OfficeSprites): void => {
  const ts = map.tileSize;
  for (const t of sortByDrawingRank(map.tiles)) drawTile(layer, t, ts, sprites);
};

// Desks and monitors, drawn over the seated figures.
export const drawDeskLayer = (layer: Container, map: OfficeTileMap, sprites: OfficeSprites): void => {
  const ts = map.tileSize;
  for (const t of map.tiles) {
    if (t.type === 'desk') {
      const r = tileRect(t, ts);
      layer.addChild(sprites.desk ? stretched(sprites.desk, r) : filledRect(r, t.color));
    } else if (t.type === 'monitor') {
      layer.addChild(filledRect({ x: t.x * ts + (ts - 20) / 2, y: t.y * ts + (ts - 12) / 2, width: 20, height: 12 }, t.color));
    }
  }
};

export const drawChairs = (
  layer: Container,
  seats: ReadonlyMap<string, ScreenPoint>,
  occupied: ReadonlySet<string>,
  ts: number,
  sprites: OfficeSprites,
): void => {
  for (const [deskId, seat] of seats) {
    const taken = occupied.has(deskId);
    const sprite = taken ? sprites.chairOccupied : sprites.chairEmpty;
    layer.addChild(sprite ? stretched(sprite, chairRect(seat, ts, taken)) : filledRect(chairFallbackRect(seat, ts), PALETTE.bark));
  }
};

export const drawSelection = (g: Graphics, outline: Rect | null): void => {
  g.clear();
  if (outline) g.rect(outline.x, outline.y, outline.width, outline.height).stroke({ width: 2, color: colour(PALETTE.gold) });
};

// A drawn agent's parts that move or change each frame, as plain values: the scene draws
// every figure's parts of one kind as one shape, so a frame costs a few shapes, not a few
// per figure.
export interface FigureMotion {
  statusDot: { x: number; y: number; fill: string };
  // The dots' centres at rest.
  thinking: ScreenPoint[] | null;
  bar: { rect: Rect; target: number } | null;
}

// The figure's still part, drawn into a cached layer; its texts are set over the canvas (see
// figureTexts).
export interface FigureDrawing {
  avatar: Container;
  motion: FigureMotion;
}

// One agent's figure at its seat and the markers over it.
export const drawFigure = (agent: AgentState, seat: ScreenPoint, ts: number): FigureDrawing => {
  const p = figurePoints(seat, ts);
  const [cx, ay] = p.origin;

  const avatar = new Container();
  avatar.position.set(cx, ay);
  const look = agent.identity.avatar?.customisation;
  composeAvatar(avatar, agent.identity.id, expressionOf(agent.status), look ? { ...look } : undefined);

  const motion: FigureMotion = {
    statusDot: { x: p.statusDot[0], y: p.statusDot[1], fill: statusColour(agent.status) },
    thinking: null,
    bar: null,
  };
  if (agent.status === 'working') {
    motion.thinking = p.thinkingXs.map((x) => screenPoint(x, p.thinkingBaseY));
    const target = agent.currentTask?.progress ?? 0;
    const bar = bubbleBox('', { width: 0, height: 0 }, cx, p.thinkingBaseY, target > 0).bar;
    if (bar) motion.bar = { rect: bar, target };
  }
  return { avatar, motion };
};
// Every figure's status dot, one fill per colour (dots never overlap).
export const drawStatusDots = (g: Graphics, dots: Iterable<FigureMotion['statusDot']>): void => {
  g.clear();
  const byFill = new Map<string, FigureMotion['statusDot'][]>();
  for (const d of dots) {
    const list = byFill.get(d.fill);
    if (list) list.push(d);
    else byFill.set(d.fill, [d]);
  }
  for (const [fill, list] of byFill) {
    for (const d of list) g.circle(d.x, d.y, STATUS_DOT_RADIUS);
    g.fill({ color: colour(fill) });
  }
};

// The thinking dots at rest; the scene moves the shape.
export const drawThinkingDots = (g: Graphics, centres: Iterable<ScreenPoint>): void => {
  g.clear();
  for (const [x, y] of centres) g.circle(x, y, THINKING_DOT_RADIUS);
  g.fill({ color: colour(PALETTE.sky) });
};

// Each figure's progress bar, its filled part over it, in drawing order.
export const drawProgressBars = (g: Graphics, bars: Iterable<{ rect: Rect; displayed: number }>): void => {
  g.clear();
  for (const { rect, displayed } of bars) {
    g.rect(rect.x, rect.y, rect.width, rect.height).fill({ color: colour(PALETTE.wood) });
    const fill = progressFill(rect, displayed);
    if (fill.width > 0) g.rect(fill.x, fill.y, fill.width, fill.height).fill({ color: colour(PALETTE.forest) });
  }
};
