// The office scene on a stage: the floor plan, chairs and desks drawn into cached layers, the
// agents' figures built again only when what they show changes, and the per-frame motion.
import { Container, Graphics, Rectangle, type Renderer } from 'pixi.js';
import type { AgentMap, AgentState } from '../../types';
import { easeProgress, isDrawnStatus, selectionOutline, statusDotAlpha, thinkingDotY, type Rect } from '../geom/figure';
import { figureChanges, figureKey, sameMembers } from '../geom/sceneDiff';
import { seatAgents } from '../geom/seating';
import type { OfficeTileMap } from '../geom/tileMap';
import type { ScreenPoint } from '../geom/units';
import { drawChairs, drawDeskLayer, drawFigure, drawFloorPlan, drawLabels, drawSelection, type FigureAnimation } from './drawOffice';
import { createCachedLayer } from './cachedLayer';
import type { OfficeSprites } from './officeSprites';

export interface OfficeSceneInput {
  // Draws the cached layers.
  renderer: Renderer;
  map: OfficeTileMap;
  seats: ReadonlyMap<string, ScreenPoint>;
  sprites: OfficeSprites;
  // A press on an agent's figure, and a press on anything else of the canvas.
  onFigurePress: (agentId: string) => void;
  onBackgroundPress: () => void;
}

export interface OfficeScene {
  refresh(agents: AgentMap, selectedAgentId: string | null): void;
  // The factor the stage is shown at; the cached layers are drawn again at it.
  setScale(scale: number): void;
  tick(seconds: number): void;
  destroy(): void;
}

const destroyChildren = (layer: Container) => {
  for (const child of layer.removeChildren()) child.destroy({ children: true });
};

const lookOf = (agent: AgentState) => agent.identity.avatar?.customisation;

const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (a !== null && b !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

export const createOfficeScene = (stage: Container, size: { width: number; height: number }, input: OfficeSceneInput): OfficeScene => {
  const { map, seats, sprites } = input;
  const ts = map.tileSize;

  stage.eventMode = 'static';
  stage.hitArea = new Rectangle(0, 0, size.width, size.height);
  const onStagePress = (e: { target: unknown }) => {
    if (e.target === stage) input.onBackgroundPress();
  };
  stage.on('pointerdown', onStagePress);

  // The floor plan with the chairs over it, and the desks, each drawn into a texture of the
  // screen's pixels once; the ground again when a chair is taken or left. A press on the
  // ground is a press on the background, as it always was; a desk keeps presses from the
  // figure seated under it.
  const ground = createCachedLayer(input.renderer, size, false);
  const floor = new Container();
  drawFloorPlan(floor, map, sprites);
  const chairs = new Container();
  ground.content.addChild(floor, chairs);
  const avatars = new Container();
  const desks = createCachedLayer(input.renderer, size, true);
  drawDeskLayer(desks.content, map, sprites);
  desks.redraw();
  const bubbles = new Container();
  const labels = new Container();
  drawLabels(labels, map);
  const overlays = new Container();
  const selection = new Graphics();
  stage.addChild(ground.view, avatars, desks.view, bubbles, labels, overlays, selection);

  const drawings = new Map<string, { avatar: Container; bubble: Container; overlay: Container }>();
  const animations = new Map<string, FigureAnimation>();
  const displayedProgress = new Map<string, number>();
  // The figure key of each drawn agent, in drawing order, and what the last refresh drew.
  let keys = new Map<string, string>();
  let occupied: ReadonlySet<string> | null = null;
  let outline: Rect | null = null;
  let destroyed = false;

  const forget = (agentId: string) => {
    const d = drawings.get(agentId);
    if (d) {
      d.avatar.destroy({ children: true });
      d.bubble.destroy({ children: true });
      d.overlay.destroy({ children: true });
    }
    drawings.delete(agentId);
    animations.delete(agentId);
  };

  const refresh = (agents: AgentMap, selectedAgentId: string | null) => {
    if (destroyed) return;
    const list = [...agents.values()];
    const seating = seatAgents(
      list.map((a) => ({ id: a.identity.id, department: a.identity.department, deskId: a.deskId })),
      map,
      seats,
    );
    for (const id of displayedProgress.keys()) if (!agents.has(id)) displayedProgress.delete(id);

    const nowOccupied = new Set<string>();
    const positions = new Map<string, ScreenPoint>();
    const next = new Map<string, string>();
    for (const agent of list) {
      const id = agent.identity.id;
      const deskId = seating.get(id) ?? agent.deskId;
      const seat = seats.get(deskId);
      if (!seat || !isDrawnStatus(agent.status)) continue;
      const task = agent.currentTask;
      next.set(id, figureKey({ id, name: agent.identity.name, status: agent.status, look: lookOf(agent), task }, seat));
      nowOccupied.add(deskId);
      positions.set(id, seat);
    }

    const changes = figureChanges(keys, next);
    for (const id of changes.removed) forget(id);
    for (const id of changes.built) {
      forget(id);
      const agent = agents.get(id)!;
      const figure = drawFigure(agent, positions.get(id)!, ts, displayedProgress.get(id) ?? 0, () => input.onFigurePress(id));
      drawings.set(id, figure);
      animations.set(id, figure.animation);
    }
    if (changes.restack) {
      // In drawing order, as figures that overlap were always stacked.
      const order = [...next.keys()].map((id) => drawings.get(id)!);
      for (const [layer, part] of [[avatars, 'avatar'], [bubbles, 'bubble'], [overlays, 'overlay']] as const) {
        layer.removeChildren();
        if (order.length > 0) layer.addChild(...order.map((d) => d[part]));
      }
    }
    keys = next;

    if (!occupied || !sameMembers(occupied, nowOccupied)) {
      occupied = nowOccupied;
      destroyChildren(chairs);
      drawChairs(chairs, seats, nowOccupied, ts, sprites);
      ground.redraw();
    }

    const selected = selectedAgentId === null ? undefined : positions.get(selectedAgentId);
    const nextOutline = selected ? selectionOutline(selected, ts) : null;
    if (!sameRect(outline, nextOutline)) drawSelection(selection, nextOutline);
    outline = nextOutline;
  };

  const tick = (t: number) => {
    if (destroyed) return;
    for (const a of animations.values()) {
      a.statusDot.alpha = statusDotAlpha(t);
      a.thinking?.dots.forEach((d, i) => (d.y = thinkingDotY(a.thinking!.baseY, t, i)));
      if (a.progress) {
        a.progress.displayed = easeProgress(a.progress.displayed, a.progress.target);
        a.progress.fill.scale.x = a.progress.displayed / 100;
        displayedProgress.set(a.agentId, a.progress.displayed);
      }
    }
  };

  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    stage.off('pointerdown', onStagePress);
    ground.destroy();
    desks.destroy();
    drawings.clear();
    animations.clear();
  };

  const setScale = (scale: number) => {
    if (destroyed) return;
    ground.setScale(scale);
    desks.setScale(scale);
  };

  return { refresh, setScale, tick, destroy };
};
