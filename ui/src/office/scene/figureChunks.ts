// Every figure's parts of one kind (status dots, thinking dots, progress bars, the pieces of
// the picture under what moves) as a few shapes of CHUNK figures each, in drawing order: a
// change to one figure draws its chunk again, not every figure's parts, and a frame drawn
// within some areas leaves out the chunks that reach into none of them. A chunk draws its
// figures' parts in their drawing order, so the chunks together draw what one shape would.
import { Container } from 'pixi.js';
import { overlaps, type Rect } from '../geom/figure';

export const CHUNK = 8;

export interface FigureChunks<T> {
  view: Container;
  // Each drawn figure's parts, in drawing order; draws again the chunks whose parts changed.
  // A figure's very list of parts of the last call is taken as unchanged.
  set(parts: readonly (readonly T[])[]): void;
  // Gives up what every chunk drew, to draw it anew at the next set (at a new scale).
  invalidate(): void;
  // Leaves the chunks that reach into none of `areas` out of the renders until the next call;
  // null draws them all.
  only(areas: readonly Rect[] | null): void;
  // Where the chunks draw.
  areas(): Rect[];
  destroy(): void;
}

interface Chunk {
  // The figures' parts it was drawn from, and their keys.
  parts: readonly unknown[];
  key: string | null;
  view: Container;
  areas: Rect[];
  bounds: Rect | null;
}

const boundsOf = (areas: readonly Rect[]): Rect | null => {
  if (areas.length === 0) return null;
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const a of areas) {
    x0 = Math.min(x0, a.x);
    y0 = Math.min(y0, a.y);
    x1 = Math.max(x1, a.x + a.width);
    y1 = Math.max(y1, a.y + a.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
};

export const createFigureChunks = <T, V extends Container>(how: {
  // Parts with one key draw the same pixels.
  key: (part: T) => string;
  make: () => V;
  // Draws a chunk's parts, in drawing order, into its view, new or holding what it drew
  // before; answers where it drew.
  draw: (into: V, parts: T[]) => Rect[];
  // Gives up what a chunk's view holds besides itself, when the chunk goes.
  release?: (view: V) => void;
}): FigureChunks<T> => {
  const view = new Container();
  const chunks: Chunk[] = [];
  const drop = (c: Chunk) => {
    how.release?.(c.view as V);
    c.view.destroy({ children: true });
  };

  return {
    view,
    set(parts) {
      const count = Math.ceil(parts.length / CHUNK);
      for (const gone of chunks.splice(count)) drop(gone);
      for (let c = 0; c < count; c++) {
        const figures = parts.slice(c * CHUNK, (c + 1) * CHUNK);
        let chunk = chunks[c];
        if (!chunk) {
          chunk = { parts: [], key: null, view: how.make(), areas: [], bounds: null };
          chunks.push(chunk);
          view.addChild(chunk.view);
        }
        const was = chunk.parts;
        chunk.parts = figures;
        if (chunk.key !== null && figures.length === was.length && figures.every((p, i) => p === was[i])) continue;
        const key = figures.map((p) => p.map(how.key).join(';')).join('|');
        if (chunk.key === key) continue;
        chunk.key = key;
        chunk.areas = how.draw(chunk.view as V, figures.flat());
        chunk.bounds = boundsOf(chunk.areas);
      }
    },
    invalidate() {
      for (const c of chunks) {
        c.key = null;
        how.release?.(c.view as V);
      }
    },
    only(areas) {
      for (const c of chunks) {
        const b = c.bounds;
        c.view.renderable = areas === null || (b !== null && areas.some((a) => overlaps(a, b) && c.areas.some((r) => overlaps(a, r))));
      }
    },
    areas: () => chunks.flatMap((c) => c.areas),
    destroy() {
      for (const c of chunks.splice(0)) drop(c);
      view.destroy();
    },
  };
};
