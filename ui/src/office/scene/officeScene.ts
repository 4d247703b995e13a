// The office scene on a stage: the floor plan drawn once, then the agents' figures and the
// chairs redrawn from the agents on every refresh, and the per-frame motion.
import { Container, Graphics, Rectangle } from 'pixi.js';
import type { AgentMap } from '../../types';
import { easeProgress, isDrawnStatus, selectionOutline, statusDotAlpha, thinkingDotY } from '../geom/figure';
import { seatAgents } from '../geom/seating';
import type { OfficeTileMap } from '../geom/tileMap';
import type { ScreenPoint } from '../geom/units';
import { drawChairs, drawDeskLayer, drawFigure, drawFloorPlan, drawLabels, drawSelection, type FigureAnimation } from './drawOffice';
import type { OfficeSprites } from './officeSprites';

export interface OfficeSceneInput {
  map: OfficeTileMap;
  seats: ReadonlyMap<string, ScreenPoint>;
  sprites: OfficeSprites;
  // A press on an agent's figure, and a press on anything else of the canvas.
  onFigurePress: (agentId: string) => void;
  onBackgroundPress: () => void;
}

export interface OfficeScene {
  refresh(agents: AgentMap, selectedAgentId: string | null): void;
  tick(seconds: number): void;
  destroy(): void;
}

const destroyChildren = (layer: Container) => {
  for (const child of layer.removeChildren()) child.destroy({ children: true });
};

export const createOfficeScene = (stage: Container, size: { width: number; height: number }, input: OfficeSceneInput): OfficeScene => {
  const { map, seats, sprites } = input;
  const ts = map.tileSize;

  stage.eventMode = 'static';
  stage.hitArea = new Rectangle(0, 0, size.width, size.height);
  const onStagePress = (e: { target: unknown }) => {
    if (e.target === stage) input.onBackgroundPress();
  };
  stage.on('pointerdown', onStagePress);

  const floor = new Container();
  drawFloorPlan(floor, map, sprites);
  const chairs = new Container();
  const avatars = new Container();
  const desks = new Container();
  drawDeskLayer(desks, map, sprites);
  const bubbles = new Container();
  const labels = new Container();
  drawLabels(labels, map);
  const overlays = new Container();
  const selection = new Graphics();
  stage.addChild(floor, chairs, avatars, desks, bubbles, labels, overlays, selection);

  const drawings = new Map<string, { avatar: Container; bubble: Container; overlay: Container }>();
  const animations = new Map<string, FigureAnimation>();
  const displayedProgress = new Map<string, number>();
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
    for (const id of [...drawings.keys()]) {
      if (!agents.has(id)) {
        forget(id);
        displayedProgress.delete(id);
      }
    }

    const occupied = new Set<string>();
    const positions = new Map<string, ScreenPoint>();
    for (const agent of list) {
      const id = agent.identity.id;
      const deskId = seating.get(id) ?? agent.deskId;
      const seat = seats.get(deskId);
      forget(id);
      if (!seat || !isDrawnStatus(agent.status)) continue;
      const figure = drawFigure(agent, seat, ts, displayedProgress.get(id) ?? 0, () => input.onFigurePress(id));
      avatars.addChild(figure.avatar);
      bubbles.addChild(figure.bubble);
      overlays.addChild(figure.overlay);
      drawings.set(id, figure);
      animations.set(id, figure.animation);
      occupied.add(deskId);
      positions.set(id, seat);
    }

    destroyChildren(chairs);
    drawChairs(chairs, seats, occupied, ts, sprites);

    const selected = selectedAgentId === null ? undefined : positions.get(selectedAgentId);
    drawSelection(selection, selected ? selectionOutline(selected, ts) : null);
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
    drawings.clear();
    animations.clear();
  };

  return { refresh, tick, destroy };
};
