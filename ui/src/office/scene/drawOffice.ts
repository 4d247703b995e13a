// The office scene's drawing functions: each fills a layer from plain values and keeps no
// state of its own.
import { Container, Graphics, Sprite, Text, TextStyle, type Texture } from 'pixi.js';
import { FONTS, PALETTE, hexToNumber, statusColour } from '../../theme';
import type { AgentState } from '../../types';
import {
  STATUS_DOT_RADIUS,
  THINKING_DOT_RADIUS,
  bubbleBox,
  bubbleText,
  chairFallbackRect,
  chairRect,
  displayName,
  expressionOf,
  figurePoints,
  sortByDrawingRank,
  type Rect,
} from '../geom/figure';
import type { OfficeTileMap, Tile } from '../geom/tileMap';
import type { ScreenPoint } from '../geom/units';
import { composeAvatar } from './avatar';
import type { OfficeSprites } from './officeSprites';

const colour = hexToNumber;

// One style per size and colour for the life of the page. The renderer caches each text's
// measurements under its style's key, so a style made per drawing would add entries at every
// refresh and every visit of the office.
const styles = new Map<string, TextStyle>();
const styleOf = (size: number, fill: string): TextStyle => {
  const key = `${size}:${fill}`;
  let style = styles.get(key);
  if (!style) styles.set(key, (style = new TextStyle({ fontFamily: FONTS.display, fontSize: size, fill: colour(fill) })));
  return style;
};

const label = (text: string, size: number, fill: string, x: number, y: number): Text => {
  const t = new Text({ text, style: styleOf(size, fill) });
  t.position.set(x, y);
  return t;
};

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

// The department labels, then the punch quisk's label. They lie above the agents' bubbles,
// which would otherwise cover the label of the zone whose front desks they work at.
export const drawLabels = (layer: Container, map: OfficeTileMap): void => {
  const ts = map.tileSize;
  for (const d of map.departments) layer.addChild(label(d.name, 7, PALETTE.inkSoft, d.labelX * ts, d.labelY * ts));
  const quisk = map.tiles.find((t) => t.type === 'punch_quisk' && t.label);
  if (quisk) layer.addChild(label(quisk.label!, 6, PALETTE.ink, quisk.x * ts + 2, (quisk.y + 1) * ts + 2));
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

// What the per-frame animation moves for one drawn agent.
export interface FigureAnimation {
  agentId: string;
  statusDot: Graphics;
  thinking: { dots: Graphics[]; baseY: number } | null;
  progress: { fill: Graphics; target: number; displayed: number } | null;
}

// The speech bubble lies under the department labels (drawLabels), the rest of the overlay
// over them: a bubble at a zone's front desks would otherwise hide the zone's name.
export interface FigureDrawing {
  avatar: Container;
  bubble: Container;
  overlay: Container;
  animation: FigureAnimation;
}

const dot = (x: number, y: number, radius: number, fill: string): Graphics => {
  const g = new Graphics().circle(0, 0, radius).fill({ color: colour(fill) });
  g.position.set(x, y);
  return g;
};

// One agent's figure at its seat and the texts and markers over it.
export const drawFigure = (
  agent: AgentState,
  seat: ScreenPoint,
  ts: number,
  displayedProgress: number,
  onPress: () => void,
): FigureDrawing => {
  const p = figurePoints(seat, ts);
  const [cx, ay] = p.origin;

  const avatar = new Container();
  avatar.position.set(cx, ay);
  avatar.eventMode = 'static';
  avatar.cursor = 'pointer';
  avatar.on('pointerdown', onPress);
  const look = agent.identity.avatar?.customisation;
  composeAvatar(avatar, agent.identity.id, expressionOf(agent.status), look ? { ...look } : undefined);

  const overlay = new Container();
  const bubble = new Container();
  const statusDot = dot(p.statusDot[0], p.statusDot[1], STATUS_DOT_RADIUS, statusColour(agent.status));
  overlay.addChild(statusDot);
  overlay.addChild(label(displayName(agent.identity.name), 5, PALETTE.ink, p.name[0], p.name[1]));

  const animation: FigureAnimation = { agentId: agent.identity.id, statusDot, thinking: null, progress: null };
  if (agent.status === 'working') {
    const dots = p.thinkingXs.map((x) => dot(x, p.thinkingBaseY, THINKING_DOT_RADIUS, PALETTE.sky));
    overlay.addChild(...dots);
    animation.thinking = { dots, baseY: p.thinkingBaseY };

    const task = agent.currentTask;
    const target = task?.progress ?? 0;
    const text = label(bubbleText(task?.title), 5, PALETTE.ink, 0, 0);
    const b = bubbleBox(text.text, { width: text.width, height: text.height }, cx, p.thinkingBaseY, target > 0);
    bubble.addChild(
      new Graphics()
        .roundRect(b.box.x, b.box.y, b.box.width, b.box.height, 4)
        .fill({ color: colour(PALETTE.parchment) })
        .stroke({ width: 1, color: colour(PALETTE.bark) }),
    );
    text.position.set(b.text[0], b.text[1]);
    bubble.addChild(text);
    if (b.bar) {
      overlay.addChild(filledRect(b.bar, PALETTE.wood));
      const fill = new Graphics().rect(0, 0, b.bar.width, b.bar.height).fill({ color: colour(PALETTE.forest) });
      fill.position.set(b.bar.x, b.bar.y);
      fill.scale.x = displayedProgress / 100;
      overlay.addChild(fill);
      animation.progress = { fill, target, displayed: displayedProgress };
    }
  }
  return { avatar, bubble, overlay, animation };
};
