// The office floor plan as the interface owns it, and the placement rules on its grid.
// Plain values only: nothing here knows the store.

import { PALETTE, isHexColour } from '../../theme';
import { isInt, isObject } from '../../util/json';

// A whole cell of the office grid: x counts columns from the left, y rows from the top.
export interface TileCell {
  x: number;
  y: number;
}

export interface LayoutDesk {
  id: string;
  gridX: number;
  gridY: number;
  department: string;
}

export interface LayoutZone {
  id: string;
  label: string;
  gridX: number;
  gridY: number;
  width: number;
  height: number;
  color: string;
}

export interface OfficeLayout {
  version: 1;
  gridWidth: number;
  gridHeight: number;
  tileSize: number;
  desks: LayoutDesk[];
  zones: LayoutZone[];
  punchQuisk: { gridX: number; gridY: number };
  createdAt: string;
  modifiedAt: string;
}

const desk = (n: number, gridX: number, gridY: number, department: string): LayoutDesk => ({
  id: `desk-${n}`,
  gridX,
  gridY,
  department,
});

const zone = (id: string, label: string, gridX: number, gridY: number, color: string): LayoutZone => ({
  id,
  label,
  gridX,
  gridY,
  width: 7,
  height: 6,
  color,
});

export const DEFAULT_OFFICE_LAYOUT: OfficeLayout = {
  version: 1,
  gridWidth: 30,
  gridHeight: 21,
  tileSize: 32,
  desks: [
    desk(1, 3, 4, 'Marketing'),
    desk(2, 6, 4, 'Marketing'),
    desk(3, 3, 7, 'Marketing'),
    desk(4, 6, 7, 'Marketing'),
    desk(5, 17, 4, 'Engineering'),
    desk(6, 20, 4, 'Engineering'),
    desk(7, 17, 7, 'Engineering'),
    desk(8, 20, 7, 'Engineering'),
    desk(9, 3, 12, 'Research'),
    desk(10, 6, 12, 'Research'),
    desk(11, 3, 15, 'Research'),
    desk(12, 6, 15, 'Research'),
    desk(13, 17, 12, 'Operations'),
    desk(14, 20, 12, 'Operations'),
    desk(15, 17, 15, 'Operations'),
  ],
  zones: [
    zone('zone-marketing', 'Marketing', 2, 3, PALETTE.gold),
    zone('zone-engineering', 'Engineering', 16, 3, PALETTE.sky),
    zone('zone-research', 'Research', 2, 11, PALETTE.royal),
    zone('zone-operations', 'Operations', 16, 11, PALETTE.forest),
  ],
  punchQuisk: { gridX: 14, gridY: 2 },
  createdAt: '2026-03-01T00:00:00.000Z',
  modifiedAt: '2026-03-01T00:00:00.000Z',
};

// The outer wall is one column wide at the sides and two rows high at the top and bottom.
export const isInteriorCell = (x: number, y: number, gridWidth: number, gridHeight: number): boolean =>
  x >= 1 && x <= gridWidth - 2 && y >= 2 && y <= gridHeight - 3;

// Desk top (two cells), then the chair below its left cell: the desk's seat.
export const deskFootprint = (x: number, y: number): TileCell[] => [
  { x, y },
  { x: x + 1, y },
  { x, y: y + 1 },
];

export const isDeskPlacementValid = (
  x: number,
  y: number,
  desks: readonly LayoutDesk[],
  punchQuisk: { gridX: number; gridY: number },
  gridWidth: number,
  gridHeight: number,
  ignoredDeskId?: string,
): boolean => {
  const cells = deskFootprint(x, y);
  if (!cells.every((c) => isInteriorCell(c.x, c.y, gridWidth, gridHeight))) return false;
  if (cells.some((c) => c.x === punchQuisk.gridX && c.y === punchQuisk.gridY)) return false;
  const taken = new Set<string>();
  for (const d of desks) {
    if (d.id === ignoredDeskId) continue;
    for (const c of deskFootprint(d.gridX, d.gridY)) taken.add(`${c.x},${c.y}`);
  }
  return !cells.some((c) => taken.has(`${c.x},${c.y}`));
};

const NUMBERED_DESK = /^desk-(\d+)$/;

export const nextDeskId = (desks: readonly LayoutDesk[]): string => {
  let highest = 0;
  for (const d of desks) {
    const m = NUMBERED_DESK.exec(d.id);
    if (m) highest = Math.max(highest, parseInt(m[1], 10));
  }
  return `desk-${highest + 1}`;
};

// The first desk in layout order that is not held, or undefined when every desk is held.
export const allocateDesk = (
  layout: Pick<OfficeLayout, 'desks'>,
  held: ReadonlySet<string>,
): string | undefined => layout.desks.find((d) => !held.has(d.id))?.id;

// The layout editor shows every cell at this size, whatever the layout's tileSize.
export const MAPMAKER_CELL = 32;

// Bounds for a stored document, by what has to be drawn: the office scene's canvas is
// gridWidth × tileSize pixels wide, the editor's grid gridWidth × MAPMAKER_CELL. A canvas
// past the browser's limit draws nothing at all, and one of tens of millions of pixels takes
// many seconds to build; such a document is treated like any other unusable one.
export const MAX_DRAWN_EDGE = 2048;
export const MAX_GRID_EDGE = MAX_DRAWN_EDGE / MAPMAKER_CELL;
const MIN_GRID_WIDTH = 4; // room for one desk between the side walls
const MIN_GRID_HEIGHT = 6; // room for one desk and its chair between the top and bottom walls
const MIN_TILE_SIZE = 4;

const isCoord = (v: unknown): v is number => isInt(v, -MAX_GRID_EDGE, MAX_GRID_EDGE);

const readDesk = (v: unknown): LayoutDesk | null =>
  isObject(v) &&
  typeof v.id === 'string' &&
  isCoord(v.gridX) &&
  isCoord(v.gridY) &&
  typeof v.department === 'string'
    ? { id: v.id, gridX: v.gridX, gridY: v.gridY, department: v.department }
    : null;

const readZone = (v: unknown): LayoutZone | null =>
  isObject(v) &&
  typeof v.id === 'string' &&
  typeof v.label === 'string' &&
  isCoord(v.gridX) &&
  isCoord(v.gridY) &&
  isInt(v.width, 1, MAX_GRID_EDGE) &&
  isInt(v.height, 1, MAX_GRID_EDGE) &&
  isHexColour(v.color)
    ? { id: v.id, label: v.label, gridX: v.gridX, gridY: v.gridY, width: v.width, height: v.height, color: v.color }
    : null;

const readAll = <T>(list: unknown[], read: (v: unknown) => T | null): T[] | null => {
  const out: T[] = [];
  for (const v of list) {
    const item = read(v);
    if (item === null) return null;
    out.push(item);
  }
  return out;
};

// The acceptance rule for a stored layout document: it parses, its version is the number 1
// and its desks are a list, and it has every member in a usable form (a grid of sane size,
// at least one desk, unique desk ids). Returns the document rebuilt with its members in
// document order, or null when the current layout should stay.
export const acceptStoredLayout = (text: unknown): OfficeLayout | null => {
  if (typeof text !== 'string') return null;
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(doc) || doc.version !== 1 || !Array.isArray(doc.desks)) return null;
  const { gridWidth, gridHeight, tileSize, punchQuisk, createdAt, modifiedAt } = doc;
  if (!isInt(gridWidth, MIN_GRID_WIDTH, MAX_GRID_EDGE) || !isInt(gridHeight, MIN_GRID_HEIGHT, MAX_GRID_EDGE)) return null;
  if (!isInt(tileSize, MIN_TILE_SIZE, Math.floor(MAX_DRAWN_EDGE / Math.max(gridWidth, gridHeight)))) return null;
  if (!isObject(punchQuisk) || !isCoord(punchQuisk.gridX) || !isCoord(punchQuisk.gridY)) return null;
  if (typeof createdAt !== 'string' || typeof modifiedAt !== 'string') return null;
  if (!Array.isArray(doc.zones)) return null;
  const desks = readAll(doc.desks, readDesk);
  const zones = readAll(doc.zones, readZone);
  if (desks === null || zones === null || desks.length === 0) return null;
  if (new Set(desks.map((d) => d.id)).size !== desks.length) return null;
  return {
    version: 1,
    gridWidth,
    gridHeight,
    tileSize,
    desks,
    zones,
    punchQuisk: { gridX: punchQuisk.gridX, gridY: punchQuisk.gridY },
    createdAt,
    modifiedAt,
  };
};
