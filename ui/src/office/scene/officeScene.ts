// The office scene on a stage: one still picture of the floor plan, chairs, figures, desks,
// bubbles, labels and names, drawn again only when what it shows changes; over it the few
// shapes that move each frame, one for all figures' parts of a kind. Figures are built again
// only when what they show changes.
import { Container, Graphics, Point, Rectangle, type FederatedPointerEvent, type Renderer } from 'pixi.js';
import type { AgentMap, AgentState } from '../../types';
import { easeProgress, isDrawnStatus, overlaps, selectionOutline, statusDotAlpha, thinkingDotY, type Rect } from '../geom/figure';
import { figureChanges, figureKey, sameMembers } from '../geom/sceneDiff';
import { seatAgents } from '../geom/seating';
import type { OfficeTileMap } from '../geom/tileMap';
import type { ScreenPoint } from '../geom/units';
import {
  drawChairs,
  drawDeskLayer,
  drawFigure,
  drawFloorPlan,
  drawLabels,
  drawProgressBars,
  drawSelection,
  drawStatusDots,
  drawThinkingDots,
  type FigureDrawing,
} from './drawOffice';
import { createCachedLayer, drawnChildAt } from './cachedLayer';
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

  // The floor plan with the chairs over it, drawn again when a chair is taken or left, and
  // the desks, each into a texture of the screen's pixels.
  const ground = createCachedLayer(input.renderer, size);
  const floor = new Container();
  drawFloorPlan(floor, map, sprites);
  const chairs = new Container();
  ground.content.addChild(floor, chairs);
  const desks = createCachedLayer(input.renderer, size);
  drawDeskLayer(desks.content, map, sprites);
  desks.redraw();
  // The still picture: the background, the ground, the figures, the desks over the seated
  // figures, and the bubbles under the department labels with the names over them. Drawn
  // whole over the background, it is the same pixel for pixel as its parts drawn on the
  // canvas, and a frame draws it as one opaque image.
  const picture = createCachedLayer(input.renderer, size);
  const avatars = new Container();
  const bubbles = new Container();
  const labels = new Container();
  drawLabels(labels, map);
  const names = new Container();
  const marks = new Container();
  marks.addChild(bubbles, labels, names);
  picture.content.addChild(
    new Graphics().rect(0, 0, size.width, size.height).fill({ color: input.renderer.background.color.toNumber() }),
    ground.view,
    avatars,
    desks.view,
    marks,
  );
  picture.redraw();

  // Presses land where the picture's parts are drawn, as they would on the parts themselves:
  // a press on a figure selects its agent; a desk keeps presses from the figure seated under
  // it, and a bubble, label or name from what lies under it; the ground takes none.
  const pressArea = (drawn: Container) => {
    const area = new Container();
    area.hitArea = { contains: (x, y) => drawnChildAt(drawn, new Point(x, y)) !== null };
    return area;
  };
  const figures = pressArea(avatars);
  figures.eventMode = 'static';
  figures.cursor = 'pointer';
  const agentOf = new Map<Container, string>();
  const onFigurePress = (e: FederatedPointerEvent) => {
    const avatar = drawnChildAt(avatars, figures.toLocal(e.global));
    const id = avatar && agentOf.get(avatar);
    if (id) input.onFigurePress(id);
  };
  figures.on('pointerdown', onFigurePress);

  const statusDots = new Graphics();
  const thinking = [new Graphics(), new Graphics(), new Graphics()];
  const bars = new Graphics();
  const selection = new Graphics();
  stage.addChild(picture.view, figures, pressArea(desks.content), pressArea(marks), statusDots, ...thinking, bars, selection);

  const drawings = new Map<string, FigureDrawing>();
  // The progress each bar shows, eased towards its target; kept while the agent is known, so
  // a figure built again goes on from where its bar was.
  const displayedProgress = new Map<string, number>();
  let easing = false;
  // The figure key of each drawn agent, in drawing order, and what the last refresh drew.
  let keys = new Map<string, string>();
  let occupied: ReadonlySet<string> | null = null;
  let outline: Rect | null = null;
  let destroyed = false;

  // Where each figure's part is drawn, measured once when it is built. A bubble's outline
  // reaches half a pixel past its box.
  const partAreas = new Map<Container, Rect>();
  const measure = (d: FigureDrawing) => {
    for (const part of [d.avatar, d.bubble, d.name]) {
      const b = part.getBounds();
      if (b.width > 0 && b.height > 0) partAreas.set(part, { x: b.x - 1, y: b.y - 1, width: b.width + 2, height: b.height + 2 });
    }
  };
  // Where the picture changes at this refresh: where the figures built or gone were drawn,
  // and where the new ones are.
  let changed: Rect[] = [];
  const markChanged = (d: FigureDrawing) => {
    for (const part of [d.avatar, d.bubble, d.name]) {
      const area = partAreas.get(part);
      if (area) changed.push(area);
    }
  };
  // Draws the picture again within `areas` with only the parts that reach into them: the clip
  // would hide the rest anyway, and a hundred figures would otherwise all be drawn for one.
  const redrawWithin = (areas: Rect[]) => {
    const left: Container[] = [];
    for (const [part, area] of partAreas) {
      if (areas.some((a) => overlaps(a, area))) continue;
      part.renderable = false;
      left.push(part);
    }
    picture.redraw(areas);
    for (const part of left) part.renderable = true;
  };

  // Figures gone or built again, destroyed once the picture is drawn without them: a text of
  // theirs that the new figure shows again (a name, mostly) keeps its rendered texture.
  let retired: FigureDrawing[] = [];
  const forget = (agentId: string) => {
    const d = drawings.get(agentId);
    if (d) {
      markChanged(d);
      for (const part of [d.avatar, d.bubble, d.name]) partAreas.delete(part);
      agentOf.delete(d.avatar);
      retired.push(d);
    }
    drawings.delete(agentId);
  };
  const destroyRetired = () => {
    for (const d of retired) {
      d.avatar.destroy({ children: true });
      d.bubble.destroy({ children: true });
      d.name.destroy();
    }
    retired = [];
  };

  const drawBars = () => {
    const shown = [];
    for (const [id, d] of drawings) {
      if (d.motion.bar) shown.push({ rect: d.motion.bar.rect, displayed: displayedProgress.get(id) ?? 0 });
    }
    drawProgressBars(bars, shown);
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
      const figure = drawFigure(agents.get(id)!, positions.get(id)!, ts);
      drawings.set(id, figure);
      agentOf.set(figure.avatar, id);
    }
    keys = next;
    if (changes.restack) {
      // In drawing order, as figures that overlap were always stacked.
      const order = [...next.keys()].map((id) => drawings.get(id)!);
      for (const [layer, part] of [[avatars, 'avatar'], [bubbles, 'bubble'], [names, 'name']] as const) {
        layer.removeChildren();
        if (order.length > 0) layer.addChild(...order.map((d) => d[part]));
      }
      for (const id of changes.built) {
        measure(drawings.get(id)!);
        markChanged(drawings.get(id)!);
      }
      const motions = order.map((d) => d.motion);
      drawStatusDots(statusDots, motions.map((m) => m.statusDot));
      const resting = motions.filter((m) => m.thinking !== null).map((m) => m.thinking!);
      thinking.forEach((g, i) => drawThinkingDots(g, resting.map((dots) => dots[i])));
      drawBars();
      easing = true;
    }

    const seated = !occupied || !sameMembers(occupied, nowOccupied);
    if (seated) {
      occupied = nowOccupied;
      destroyChildren(chairs);
      drawChairs(chairs, seats, nowOccupied, ts, sprites);
      ground.redraw();
    }
    if (seated) picture.redraw();
    else if (changes.reordered) picture.redraw();
    else if (changes.restack) redrawWithin(changed);
    changed = [];
    destroyRetired();

    const selected = selectedAgentId === null ? undefined : positions.get(selectedAgentId);
    const nextOutline = selected ? selectionOutline(selected, ts) : null;
    if (!sameRect(outline, nextOutline)) drawSelection(selection, nextOutline);
    outline = nextOutline;
  };

  const tick = (t: number) => {
    if (destroyed) return;
    statusDots.alpha = statusDotAlpha(t);
    thinking.forEach((g, i) => (g.y = thinkingDotY(0, t, i)));
    if (!easing) return;
    easing = false;
    for (const [id, d] of drawings) {
      if (!d.motion.bar) continue;
      const shown = displayedProgress.get(id) ?? 0;
      const eased = easeProgress(shown, d.motion.bar.target);
      displayedProgress.set(id, eased);
      if (eased !== shown) easing = true;
    }
    if (easing) drawBars();
  };

  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    destroyRetired();
    stage.off('pointerdown', onStagePress);
    figures.off('pointerdown', onFigurePress);
    // The picture holds the other layers' views.
    ground.destroy();
    desks.destroy();
    picture.destroy();
    drawings.clear();
    agentOf.clear();
    partAreas.clear();
  };

  const setScale = (scale: number) => {
    if (destroyed) return;
    // The picture is drawn from the other layers.
    for (const layer of [ground, desks, picture]) layer.setScale(scale);
  };

  return { refresh, setScale, tick, destroy };
};
