// What the office scene draws of each agent, as one comparable value, and what a refresh has
// to build again: a figure whose drawing would come out the same is kept as it is.

import type { ScreenPoint } from './units';

// An agent as its figure shows it.
export interface FigureAgent {
  id: string;
  name: string;
  status: string;
  // The figure's look (colours, parts); compared by value.
  look?: unknown;
  task?: { title?: string; progress?: number };
}

// Everything a figure's drawing depends on: its seat, status, name and look, and for a working
// agent the bubble's title and progress. Two agents with one key draw the same figure.
export const figureKey = (a: FigureAgent, seat: ScreenPoint): string =>
  JSON.stringify([
    seat[0],
    seat[1],
    a.status,
    a.name,
    a.look ?? null,
    a.status === 'working' ? [a.task?.title ?? null, a.task?.progress ?? 0] : null,
  ]);

export interface FigureChanges {
  // Drawn before, not now.
  removed: string[];
  // New, or drawn differently: built (again), in drawing order.
  built: string[];
  // Whether the layers must be put back in drawing order: a figure came, went or moved in it.
  restack: boolean;
  // Whether figures kept as they are moved in the drawing order against one another, so that
  // where they overlap either may now lie on top.
  reordered: boolean;
}

// `previous` and `next` map each drawn agent to its figure key, in drawing order.
export const figureChanges = (previous: ReadonlyMap<string, string>, next: ReadonlyMap<string, string>): FigureChanges => {
  const removed = [...previous.keys()].filter((id) => !next.has(id));
  const built = [...next].filter(([id, key]) => previous.get(id) !== key).map(([id]) => id);
  const kept = (order: ReadonlyMap<string, string>) => [...order.keys()].filter((id) => previous.get(id) === next.get(id));
  const before = kept(previous);
  const reordered = kept(next).some((id, i) => before[i] !== id);
  return { removed, built, restack: removed.length > 0 || built.length > 0 || reordered, reordered };
};

export const sameMembers = (a: ReadonlySet<string>, b: ReadonlySet<string>): boolean => {
  if (a.size !== b.size) return false;
  for (const x of a) if (!b.has(x)) return false;
  return true;
};
