// The office layout editor's rules: what lies under a cell, and the edits of a working
// layout. Each edit returns a new layout, or null when it is refused (the caller keeps the
// layout it had); none of them stamps modifiedAt.

import { PALETTE } from '../../theme';
import { deskFootprint, isDeskPlacementValid, isInteriorCell, nextDeskId, type LayoutZone, type OfficeLayout } from './layout';
import { tilePoint, type TilePoint } from './units';

export { MAPMAKER_CELL } from './layout';
export const MAX_DESKS = 30;

export const MAPMAKER_DEPARTMENTS = [
  'Marketing',
  'Engineering',
  'Research',
  'Operations',
  'Design',
  'Support',
  'Sales',
  'Finance',
] as const;

export const ZONE_COLOUR_CHOICES: ReadonlyArray<{ name: string; hex: string }> = [
  { name: 'Gold', hex: PALETTE.gold },
  { name: 'Sky', hex: PALETTE.sky },
  { name: 'Royal', hex: PALETTE.royal },
  { name: 'Forest', hex: PALETTE.forest },
  { name: 'Brick', hex: PALETTE.brick },
  { name: 'Gold Light', hex: PALETTE.goldLight },
  { name: 'Forest Light', hex: PALETTE.forestLight },
];

export type Hit = { kind: 'punch' } | { kind: 'desk'; id: string } | { kind: 'zone'; id: string };

const sameCell = (a: { x: number; y: number }, [col, row]: TilePoint) => a.x === col && a.y === row;

const footprintHolds = (gridX: number, gridY: number, cell: TilePoint) =>
  deskFootprint(gridX, gridY).some((c) => sameCell(c, cell));

const zoneHolds = (z: LayoutZone, [col, row]: TilePoint) =>
  col >= z.gridX && col < z.gridX + z.width && row >= z.gridY && row < z.gridY + z.height;

// The punch quisk, then the first desk whose footprint holds the cell, then the first zone.
export const hitTest = (layout: OfficeLayout, cell: TilePoint): Hit | null => {
  if (sameCell({ x: layout.punchQuisk.gridX, y: layout.punchQuisk.gridY }, cell)) return { kind: 'punch' };
  const desk = layout.desks.find((d) => footprintHolds(d.gridX, d.gridY, cell));
  if (desk) return { kind: 'desk', id: desk.id };
  const zone = layout.zones.find((z) => zoneHolds(z, cell));
  return zone ? { kind: 'zone', id: zone.id } : null;
};

export const firstZoneAt = (layout: OfficeLayout, cell: TilePoint): LayoutZone | undefined =>
  layout.zones.find((z) => zoneHolds(z, cell));

// Removes the desk or zone under the cell. The last desk, the punch quisk and empty cells
// are never deleted.
export const deleteAt = (layout: OfficeLayout, cell: TilePoint): { layout: OfficeLayout; removed: Hit } | null => {
  const hit = hitTest(layout, cell);
  if (hit?.kind === 'desk' && layout.desks.length > 1) {
    return { layout: { ...layout, desks: layout.desks.filter((d) => d.id !== hit.id) }, removed: hit };
  }
  if (hit?.kind === 'zone') return { layout: removeZone(layout, hit.id), removed: hit };
  return null;
};

export const addDeskAt = (layout: OfficeLayout, [col, row]: TilePoint): { layout: OfficeLayout; id: string } | null => {
  if (layout.desks.length >= MAX_DESKS) return null;
  if (!isDeskPlacementValid(col, row, layout.desks, layout.punchQuisk, layout.gridWidth, layout.gridHeight)) return null;
  const id = nextDeskId(layout.desks);
  return { layout: { ...layout, desks: [...layout.desks, { id, gridX: col, gridY: row, department: 'Operations' }] }, id };
};

export const moveDesk = (layout: OfficeLayout, id: string, [col, row]: TilePoint): OfficeLayout | null => {
  if (!layout.desks.some((d) => d.id === id)) return null;
  if (!isDeskPlacementValid(col, row, layout.desks, layout.punchQuisk, layout.gridWidth, layout.gridHeight, id)) {
    return null;
  }
  return { ...layout, desks: layout.desks.map((d) => (d.id === id ? { ...d, gridX: col, gridY: row } : d)) };
};

// The punch quisk may stand on any interior cell that no desk footprint holds.
export const movePunchQuisk = (layout: OfficeLayout, cell: TilePoint): OfficeLayout | null => {
  const [col, row] = cell;
  if (!isInteriorCell(col, row, layout.gridWidth, layout.gridHeight)) return null;
  if (layout.desks.some((d) => footprintHolds(d.gridX, d.gridY, cell))) return null;
  return { ...layout, punchQuisk: { gridX: col, gridY: row } };
};

export interface CellRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The rectangle between two corner cells, both included.
export const rectBetween = ([ac, ar]: TilePoint, [bc, br]: TilePoint): CellRect => ({
  x: Math.min(ac, bc),
  y: Math.min(ar, br),
  width: Math.abs(ac - bc) + 1,
  height: Math.abs(ar - br) + 1,
});

export const isZoneRectLargeEnough = (r: CellRect): boolean => r.width >= 2 && r.height >= 2;

// The id is made from the label as typed; the stored label is trimmed.
export const makeZone = (labelAsTyped: string, rect: CellRect, color: string, nowMs: number): LayoutZone => ({
  id: `zone-${labelAsTyped.toLowerCase().replace(/\s+/g, '-')}-${nowMs}`,
  label: labelAsTyped.trim(),
  gridX: rect.x,
  gridY: rect.y,
  width: rect.width,
  height: rect.height,
  color,
});

export const addZone = (layout: OfficeLayout, zone: LayoutZone): OfficeLayout => ({ ...layout, zones: [...layout.zones, zone] });

export const removeZone = (layout: OfficeLayout, id: string): OfficeLayout => ({
  ...layout,
  zones: layout.zones.filter((z) => z.id !== id),
});

export const setDeskDepartment = (layout: OfficeLayout, id: string, department: string): OfficeLayout => ({
  ...layout,
  desks: layout.desks.map((d) => (d.id === id ? { ...d, department } : d)),
});

export type CellClass = 'wall' | 'desk' | 'chair' | 'punch' | 'carpet' | 'floor';

const CORRIDOR_COLUMNS = [14, 15];
const CORRIDOR_LAST_ROW = 18;

// What a cell shows in the editor's grid: fixtures first, then the corridor or the wall.
export const cellClass = (layout: OfficeLayout, cell: TilePoint): CellClass => {
  const [col, row] = cell;
  const fixture = (): CellClass | null => {
    if (sameCell({ x: layout.punchQuisk.gridX, y: layout.punchQuisk.gridY }, cell)) return 'punch';
    for (const d of layout.desks) {
      const i = deskFootprint(d.gridX, d.gridY).findIndex((c) => sameCell(c, cell));
      if (i >= 0) return i < 2 ? 'desk' : 'chair';
    }
    return null;
  };
  if (CORRIDOR_COLUMNS.includes(col) && row >= 0 && row <= CORRIDOR_LAST_ROW) return fixture() ?? 'carpet';
  if (!isInteriorCell(col, row, layout.gridWidth, layout.gridHeight)) return 'wall';
  return fixture() ?? 'floor';
};

export const gridCells = (layout: OfficeLayout): TilePoint[] => {
  const cells: TilePoint[] = [];
  for (let row = 0; row < layout.gridHeight; row++) for (let col = 0; col < layout.gridWidth; col++) cells.push(tilePoint(col, row));
  return cells;
};

export const deepCopyLayout = (layout: OfficeLayout): OfficeLayout => structuredClone(layout);

const CELL_STEPS: Readonly<Record<string, [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// The cell an arrow key moves the keyboard's cursor to, kept inside the grid; null for any other key.
export const stepCell = ([col, row]: TilePoint, key: string, gridWidth: number, gridHeight: number): TilePoint | null => {
  const step = Object.prototype.hasOwnProperty.call(CELL_STEPS, key) ? CELL_STEPS[key] : undefined;
  if (!step) return null;
  const clamp = (v: number, size: number) => Math.min(Math.max(v, 0), size - 1);
  return tilePoint(clamp(col + step[0], gridWidth), clamp(row + step[1], gridHeight));
};
