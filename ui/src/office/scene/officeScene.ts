// The office scene on a stage: one still picture of the floor plan, chairs, figures and desks,
// drawn again only when what it shows changes; over it the few shapes that move, one for all
// figures' parts of a kind. Figures are built again only when what they show changes. The
// texts (labels, names, bubbles) are handed out as plain values, to be set over the canvas.
import { Container, Graphics, Point, Rectangle, Sprite, Texture, type FederatedPointerEvent, type Renderer } from 'pixi.js';
import type { AgentMap, AgentState } from '../../types';
import { easeProgress, isDrawnStatus, motionAreas, overlaps, pixelCover, selectionOutline, statusDotAlpha, thinkingDotY, type Rect } from '../geom/figure';
import { figureTexts, layoutTexts, type SceneText } from '../geom/sceneText';
import { figureChanges, figureKey, sameMembers } from '../geom/sceneDiff';
import { seatAgents } from '../geom/seating';
import type { OfficeTileMap } from '../geom/tileMap';
import type { ScreenPoint } from '../geom/units';
import {
  drawChairs,
  drawDeskLayer,
  drawFigure,
  drawFloorPlan,
  drawProgressBars,
  drawSelection,
  drawStatusDots,
  drawThinkingDots,
  type FigureDrawing,
} from './drawOffice';
import { createCachedLayer, drawnChildAt } from './cachedLayer';
import { createFigureChunks } from './figureChunks';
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
  // The scene's texts, in scene pixels, each time they change.
  onTexts: (texts: SceneText[]) => void;
}

// What the scene needs drawn over time: nothing, a pulse (status dots only), or motion
// (thinking dots or a progress bar on its way).
export type SceneMotion = 'none' | 'pulse' | 'motion';

export interface OfficeScene {
  refresh(agents: AgentMap, selectedAgentId: string | null): void;
  // The factor the stage is shown at; the cached layers are drawn again at it.
  setScale(scale: number): void;
  // Moves what moves to where it is at `seconds`; answers whether that changed anything on
  // screen (a dot's shade or a screen pixel of its height, a bar's fill).
  tick(seconds: number): boolean;
  // Draws a frame on the renderer's canvas: whole, or only where the refreshes since the last
  // frame changed what is shown and, when `moved` (after a tick), where things move. A
  // refresh that changes the picture's order or its chairs, and a new scale, draw it whole.
  drawFrame(whole: boolean, moved: boolean): void;
  motion(): SceneMotion;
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
  // The still picture: the background, the ground, the figures and the desks over the seated
  // figures. Drawn whole over the background, it is the same pixel for pixel as its parts
  // drawn on the canvas, and a frame draws it as one opaque image.
  const picture = createCachedLayer(input.renderer, size);
  const avatars = new Container();
  picture.content.addChild(
    new Graphics().rect(0, 0, size.width, size.height).fill({ color: input.renderer.background.color.toNumber() }),
    ground.view,
    avatars,
    desks.view,
  );
  picture.redraw();
  const labelTexts = layoutTexts(map);

  // Presses land where the picture's parts are drawn, as they would on the parts themselves:
  // a press on a figure selects its agent; a desk keeps presses from the figure seated under
  // it; the ground takes none. The texts over the canvas let presses through.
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

  const rectKey = (r: Rect) => `${r.x},${r.y},${r.width},${r.height}`;
  const statusDots = createFigureChunks({
    key: (d: FigureDrawing['motion']['statusDot']) => `${d.x},${d.y},${d.fill}`,
    make: () => new Graphics(),
    draw: (g, dots) => {
      drawStatusDots(g, dots);
      return motionAreas(dots, [], []);
    },
  });
  // One shape of each of the three dots, moved up and down as they bob.
  const thinking = [0, 1, 2].map(() =>
    createFigureChunks({
      key: ([x, y]: ScreenPoint) => `${x},${y}`,
      make: () => new Graphics(),
      draw: (g, centres) => {
        drawThinkingDots(g, centres);
        return motionAreas([], centres, []);
      },
    }),
  );
  const bars = createFigureChunks({
    key: (b: { rect: Rect; displayed: number }) => `${rectKey(b.rect)},${b.displayed}`,
    make: () => new Graphics(),
    draw: (g, shown) => {
      drawProgressBars(g, shown);
      return motionAreas([], [], shown.map((b) => b.rect));
    },
  });
  const selection = new Graphics();
  const dropPieces = (into: Container) => {
    for (const piece of into.removeChildren()) piece.destroy({ texture: true, textureSource: false });
  };
  // A frame of motion alone draws the picture only where what moves is, from these pieces of
  // it, clipped to there: the browser then shows the canvas again only there, not whole. A
  // piece is a view of the picture's texture, so it shows what the picture now holds there
  // and serves again after the picture is drawn again at the same scale.
  const pieces = createFigureChunks({
    key: rectKey,
    make: () => new Container(),
    draw: (into, areas: Rect[]) => cut(into, areas, true),
    release: dropPieces,
  });
  pieces.view.visible = false;
  const drawn = new Container();
  drawn.addChild(picture.view, pieces.view, figures, pressArea(desks.content), statusDots.view, ...thinking.map((t) => t.view), bars.view, selection);
  // Leaves out the shapes of the figures that reach into none of `areas` (null: none left out).
  const drawOnly = (areas: readonly Rect[] | null) => {
    for (const shapes of [statusDots, ...thinking, bars]) shapes.only(areas);
  };
  const clip = new Graphics();
  // Pieces of the picture under the areas a refresh changed, cut for the frame that shows them.
  const changedPieces = new Container();
  changedPieces.visible = false;
  drawn.addChildAt(changedPieces, 2);
  stage.addChild(drawn, clip);
  // How many parts move.
  let moving = 0;
  // Where the screen is to be drawn again at the next frame for the refreshes since the last,
  // in scene pixels; null when the whole of it is.
  let due: Rect[] | null = null;
  const dueWithin = (areas: readonly Rect[]) => {
    if (due) due.push(...areas);
  };
  // Where a figure's moving parts are drawn (its dot, thinking dots and bar).
  const motionAt = new WeakMap<FigureDrawing, Rect[]>();
  const motionOf = (d: FigureDrawing) => {
    let areas = motionAt.get(d);
    if (!areas) {
      areas = motionAreas([d.motion.statusDot], d.motion.thinking ?? [], d.motion.bar ? [d.motion.bar.rect] : []);
      motionAt.set(d, areas);
    }
    return areas;
  };

  // Each figure's parts as the shapes of its kind take them, one list for the figure's life.
  const partsAt = new WeakMap<FigureDrawing, { dot: FigureDrawing['motion']['statusDot'][]; thinking: ScreenPoint[][] }>();
  const partsOf = (d: FigureDrawing) => {
    let parts = partsAt.get(d);
    if (!parts) {
      const dots = d.motion.thinking;
      parts = { dot: [d.motion.statusDot], thinking: [0, 1, 2].map((i) => (dots ? [dots[i]] : [])) };
      partsAt.set(d, parts);
    }
    return parts;
  };
  const drawings = new Map<string, FigureDrawing>();
  // The drawn agents in drawing order.
  let order: string[] = [];
  // The progress each bar shows, eased towards its target; kept while the agent is known, so
  // a figure built again goes on from where its bar was.
  const displayedProgress = new Map<string, number>();
  let easing = false;
  let thinkingShown = false;
  // The figure key of each drawn agent, in drawing order, and what the last refresh drew.
  let keys = new Map<string, string>();
  let occupied: ReadonlySet<string> | null = null;
  let outline: Rect | null = null;
  let destroyed = false;

  // Where each figure is drawn, measured once when it is built.
  const partAreas = new Map<Container, Rect>();
  const measure = (d: FigureDrawing) => {
    const b = d.avatar.getBounds();
    if (b.width > 0 && b.height > 0) partAreas.set(d.avatar, { x: b.x - 1, y: b.y - 1, width: b.width + 2, height: b.height + 2 });
  };
  // Where the picture changes at this refresh: where the figures built or gone were drawn,
  // and where the new ones are.
  let changed: Rect[] = [];
  // The screen changes there too, and where the figure's moving parts were or are.
  let changedOnScreen: Rect[] = [];
  const markChanged = (d: FigureDrawing) => {
    const area = partAreas.get(d.avatar);
    if (area) changed.push(area);
    changedOnScreen.push(...(area ? [area] : []), ...motionOf(d));
  };
  // Draws the picture again within `areas` with only the figures that reach into them, moved
  // for the draw into a stand-in for the rest, in their order: the clip would hide the others
  // anyway, and a hundred figures would otherwise all be walked and drawn for one.
  // The stand-in draws the picture's other layers from their textures, as it does.
  const standIn = new Container();
  const groundShown = new Sprite();
  const standInFigures = new Container();
  const desksShown = new Sprite();
  standIn.addChild(
    new Graphics().rect(0, 0, size.width, size.height).fill({ color: input.renderer.background.color.toNumber() }),
    groundShown,
    standInFigures,
    desksShown,
  );
  const redrawWithin = (areas: Rect[]) => {
    const inside: Array<[number, Container]> = [];
    avatars.children.forEach((part, i) => {
      const area = partAreas.get(part);
      if (area && areas.some((a) => overlaps(a, area))) inside.push([i, part]);
    });
    for (const [shown, layer] of [[groundShown, ground], [desksShown, desks]] as const) {
      shown.texture = layer.view.texture;
      shown.scale.copyFrom(layer.view.scale);
    }
    if (inside.length > 0) standInFigures.addChild(...inside.map(([, part]) => part));
    try {
      picture.redraw(areas, standIn);
    } finally {
      for (const [i, part] of inside) avatars.addChildAt(part, i);
    }
  };

  // Figures gone or built again, destroyed once the picture is drawn without them.
  let retired: FigureDrawing[] = [];
  const forget = (agentId: string) => {
    const d = drawings.get(agentId);
    if (d) {
      markChanged(d);
      partAreas.delete(d.avatar);
      agentOf.delete(d.avatar);
      retired.push(d);
    }
    drawings.delete(agentId);
  };
  const destroyRetired = () => {
    for (const d of retired) d.avatar.destroy({ children: true });
    retired = [];
  };

  const drawBars = () =>
    bars.set(
      order.map((id) => {
        const bar = drawings.get(id)!.motion.bar;
        return bar ? [{ rect: bar.rect, displayed: displayedProgress.get(id) ?? 0 }] : [];
      }),
    );

  // What an agent's figure and texts are at a seat, for the agent's state as the store holds
  // it: a change makes a new state of the changed agents alone.
  const shownAs = new WeakMap<AgentState, { seat: ScreenPoint; key: string; texts: SceneText[] }>();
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
    const texted = new Map<string, SceneText[]>();
    for (const agent of list) {
      const id = agent.identity.id;
      const deskId = seating.get(id) ?? agent.deskId;
      const seat = seats.get(deskId);
      if (!seat || !isDrawnStatus(agent.status)) continue;
      let shown = shownAs.get(agent);
      if (shown?.seat !== seat) {
        const task = agent.currentTask;
        shown = {
          seat,
          key: figureKey({ id, name: agent.identity.name, status: agent.status, look: lookOf(agent), task }, seat),
          texts: figureTexts({ id, name: agent.identity.name, status: agent.status, task }, seat, ts),
        };
        shownAs.set(agent, shown);
      }
      next.set(id, shown.key);
      texted.set(id, shown.texts);
      nowOccupied.add(deskId);
      positions.set(id, seat);
    }

    const changes = figureChanges(keys, next);
    const nextOrder = [...next.keys()];
    // Figures built again in the places of the drawing order they had are swapped in there.
    const inPlace = nextOrder.length === order.length && nextOrder.every((id, i) => order[i] === id);
    for (const id of changes.removed) forget(id);
    for (const id of changes.built) {
      const was = drawings.get(id)?.avatar;
      forget(id);
      const figure = drawFigure(agents.get(id)!, positions.get(id)!, ts);
      drawings.set(id, figure);
      agentOf.set(figure.avatar, id);
      if (inPlace && was) {
        const i = avatars.getChildIndex(was);
        avatars.removeChildAt(i);
        avatars.addChildAt(figure.avatar, i);
      }
    }
    keys = next;
    order = nextOrder;
    if (changes.restack) {
      // In drawing order, as figures that overlap were always stacked.
      const drawnInOrder = order.map((id) => drawings.get(id)!);
      if (!inPlace) {
        avatars.removeChildren();
        if (drawnInOrder.length > 0) avatars.addChild(...drawnInOrder.map((d) => d.avatar));
      }
      input.onTexts([...labelTexts, ...order.flatMap((id) => texted.get(id)!)]);
      for (const id of changes.built) {
        measure(drawings.get(id)!);
        markChanged(drawings.get(id)!);
      }
      statusDots.set(drawnInOrder.map((d) => partsOf(d).dot));
      thinking.forEach((t, i) => t.set(drawnInOrder.map((d) => partsOf(d).thinking[i])));
      thinkingShown = drawnInOrder.some((d) => d.motion.thinking !== null);
      drawBars();
      easing = true;
      const movingParts = drawnInOrder.map(motionOf);
      moving = movingParts.reduce((n, parts) => n + parts.length, 0);
      pieces.set(movingParts);
    }

    const seated = !occupied || !sameMembers(occupied, nowOccupied);
    if (seated) {
      occupied = nowOccupied;
      destroyChildren(chairs);
      drawChairs(chairs, seats, nowOccupied, ts, sprites);
      ground.redraw();
    }
    if (seated || changes.reordered) {
      picture.redraw();
      due = null;
    } else if (changes.restack) {
      redrawWithin(changed);
      dueWithin(changedOnScreen);
    }
    changed = [];
    changedOnScreen = [];
    destroyRetired();

    const selected = selectedAgentId === null ? undefined : positions.get(selectedAgentId);
    const nextOutline = selected ? selectionOutline(selected, ts) : null;
    if (!sameRect(outline, nextOutline)) {
      drawSelection(selection, nextOutline);
      // The outline's stroke lies across its edges.
      const around = (r: Rect | null) => (r ? [{ x: r.x - 2, y: r.y - 2, width: r.width + 4, height: r.height + 4 }] : []);
      dueWithin([...around(outline), ...around(nextOutline)]);
    }
    outline = nextOutline;
  };

  // The shades a status dot takes, and the scale a thinking dot's height is rounded at: the
  // pulse and the bob in the steps the eye sees, so a frame is drawn only for one.
  const SHADES = 20;
  let shownScale = 1;
  const tick = (t: number): boolean => {
    if (destroyed) return false;
    let moved = false;
    const alpha = Math.round(statusDotAlpha(t) * SHADES) / SHADES;
    if (drawings.size > 0 && alpha !== statusDots.view.alpha) moved = true;
    statusDots.view.alpha = alpha;
    thinking.forEach((dots, i) => {
      const y = Math.round(thinkingDotY(0, t, i) * shownScale) / shownScale;
      if (y !== dots.view.y && thinkingShown) moved = true;
      dots.view.y = y;
    });
    if (!easing) return moved;
    easing = false;
    for (const [id, d] of drawings) {
      if (!d.motion.bar) continue;
      const shown = displayedProgress.get(id) ?? 0;
      const eased = easeProgress(shown, d.motion.bar.target);
      displayedProgress.set(id, eased);
      if (eased !== shown) easing = true;
    }
    if (easing) drawBars();
    return moved || easing;
  };

  // The picture's pixels under `areas`, at the shown scale, into `into`; answers where they
  // lie. The pieces `into` held are given up, or kept for the same pixels when `reuse`: they
  // were cut at this scale from the texture the picture still has.
  const cutOf = new WeakMap<Container, string>();
  const cut = (into: Container, areas: readonly Rect[], reuse = false): Rect[] => {
    const cutAreas: Rect[] = [];
    const texture = picture.view.texture;
    into.scale.set(1 / shownScale);
    const held = new Map<string, Container>();
    for (const piece of into.removeChildren()) {
      const at = reuse ? cutOf.get(piece) : undefined;
      if (at !== undefined && !held.has(at)) held.set(at, piece);
      else piece.destroy({ texture: true, textureSource: false });
    }
    const used = new Set<string>();
    for (const area of areas) {
      const r = pixelCover(area, shownScale);
      const x = Math.max(0, Math.round(r.x * shownScale));
      const y = Math.max(0, Math.round(r.y * shownScale));
      const right = Math.min(texture.width, Math.round((r.x + r.width) * shownScale));
      const bottom = Math.min(texture.height, Math.round((r.y + r.height) * shownScale));
      if (right <= x || bottom <= y) continue;
      const at = `${x},${y},${right},${bottom}`;
      if (used.has(at)) continue;
      let piece = held.get(at);
      if (piece) held.delete(at);
      else {
        piece = new Sprite(new Texture({ source: texture.source, frame: new Rectangle(x, y, right - x, bottom - y) }));
        piece.position.set(x, y);
        cutOf.set(piece, at);
      }
      used.add(at);
      into.addChild(piece);
      cutAreas.push({ x: x / shownScale, y: y / shownScale, width: (right - x) / shownScale, height: (bottom - y) / shownScale });
    }
    for (const piece of held.values()) piece.destroy({ texture: true, textureSource: false });
    return cutAreas;
  };

  // A frame drawn only within some areas, from pieces of the picture, clipped to there: the
  // browser then shows the canvas again only around them, not whole.
  const drawWithin = (areas: readonly Rect[]) => {
    for (const r of areas) clip.rect(r.x, r.y, r.width, r.height);
    clip.fill({ color: 0xffffff });
    picture.view.visible = false;
    drawn.mask = clip;
    input.renderer.render({ container: stage, clear: false });
    drawn.mask = null;
    clip.clear();
    picture.view.visible = true;
  };

  const drawFrame = (whole: boolean, moved: boolean) => {
    if (destroyed) return;
    const changedAreas = due;
    due = [];
    const pieceAreas = moved ? pieces.areas() : [];
    const partial = !whole && changedAreas !== null && (!moved || moving === 0 || pieceAreas.length > 0);
    if (!partial) {
      input.renderer.render({ container: stage });
      return;
    }
    const areas = cut(changedPieces, changedAreas);
    if (moved) areas.push(...pieceAreas);
    if (areas.length > 0) {
      pieces.view.visible = moved;
      changedPieces.visible = true;
      // A frame of motion draws every moving shape anyway.
      if (!moved) drawOnly(areas);
      drawWithin(areas);
      if (!moved) drawOnly(null);
      pieces.view.visible = false;
      changedPieces.visible = false;
    }
    dropPieces(changedPieces);
  };

  const motion = (): SceneMotion => {
    if (easing || thinkingShown) return 'motion';
    return drawings.size > 0 ? 'pulse' : 'none';
  };

  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    destroyRetired();
    stage.off('pointerdown', onStagePress);
    figures.off('pointerdown', onFigurePress);
    // Before the textures it shows.
    standIn.destroy({ children: true });
    // The picture holds the other layers' views.
    ground.destroy();
    desks.destroy();
    picture.destroy();
    for (const shapes of [statusDots, ...thinking, bars, pieces]) shapes.destroy();
    drawings.clear();
    agentOf.clear();
    partAreas.clear();
  };

  const setScale = (scale: number) => {
    if (destroyed) return;
    // The picture is drawn from the other layers.
    shownScale = scale;
    for (const layer of [ground, desks, picture]) layer.setScale(scale);
    // Cut again, none kept: the texture is another.
    pieces.invalidate();
    pieces.set(order.map((id) => motionOf(drawings.get(id)!)));
    due = null;
  };

  return { refresh, setScale, tick, drawFrame, motion, destroy };
};
