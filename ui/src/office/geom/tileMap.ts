// The tiles the office scene draws for a layout, in drawing order within each layer.

import { PALETTE } from '../../theme';
import type { OfficeLayout } from './layout';

export type TileType =
  | 'floor'
  | 'wall'
  | 'carpet'
  | 'zone'
  | 'desk'
  | 'chair'
  | 'monitor'
  | 'plant'
  | 'water_cooler'
  | 'punch_quisk';

export interface Tile {
  type: TileType;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  id?: string;
  label?: string;
}

export interface DepartmentLabel {
  name: string;
  labelX: number;
  labelY: number;
  desks: string[];
}

export interface OfficeTileMap {
  gridWidth: number;
  gridHeight: number;
  tileSize: number;
  tiles: Tile[];
  departments: DepartmentLabel[];
}

// The door, corridor and fixtures stand at fixed cells whatever the grid size.
const DOOR_COLUMNS = [14, 15];
const CORRIDOR_LAST_ROW = 18;
const PLANTS: ReadonlyArray<[string, number, number]> = [
  ['plant-1', 1, 2],
  ['plant-2', 28, 2],
  ['plant-3', 1, 18],
  ['plant-4', 28, 18],
];
const WATER_COOLER = { x: 13, y: 10 };

const cell = (type: TileType, x: number, y: number, color: string, extra: Partial<Tile> = {}): Tile => ({
  type,
  x,
  y,
  width: 1,
  height: 1,
  color,
  ...extra,
});

export const buildOfficeTileMap = (layout: OfficeLayout): OfficeTileMap => {
  const { gridWidth: W, gridHeight: H } = layout;
  const tiles: Tile[] = [];

  for (let x = 1; x <= W - 2; x++) for (let y = 2; y <= H - 3; y++) tiles.push(cell('floor', x, y, PALETTE.wood));
  for (const y of [0, 1]) for (const x of DOOR_COLUMNS) tiles.push(cell('floor', x, y, PALETTE.wood));

  for (let x = 0; x < W; x++) {
    if (DOOR_COLUMNS.includes(x)) continue;
    tiles.push(cell('wall', x, 0, PALETTE.parchment), cell('wall', x, 1, PALETTE.parchment));
  }
  for (let x = 0; x < W; x++) tiles.push(cell('wall', x, H - 2, PALETTE.parchment), cell('wall', x, H - 1, PALETTE.parchment));
  for (let y = 2; y <= H - 3; y++) tiles.push(cell('wall', 0, y, PALETTE.parchment));
  for (let y = 2; y <= H - 3; y++) tiles.push(cell('wall', W - 1, y, PALETTE.parchment));

  for (let y = 0; y <= CORRIDOR_LAST_ROW; y++) for (const x of DOOR_COLUMNS) tiles.push(cell('carpet', x, y, PALETTE.forest));

  for (const z of layout.zones) {
    tiles.push({ type: 'zone', x: z.gridX, y: z.gridY, width: z.width, height: z.height, color: z.color, label: z.label, id: z.id });
  }

  for (const d of layout.desks) {
    tiles.push(
      { type: 'desk', x: d.gridX, y: d.gridY, width: 2, height: 1, color: PALETTE.bark, id: d.id },
      cell('chair', d.gridX, d.gridY + 1, PALETTE.bark),
      cell('monitor', d.gridX, d.gridY, PALETTE.sky),
    );
  }

  tiles.push(cell('punch_quisk', layout.punchQuisk.gridX, layout.punchQuisk.gridY, PALETTE.gold, { label: 'QUISK IN' }));
  for (const [id, x, y] of PLANTS) tiles.push(cell('plant', x, y, PALETTE.forest, { id }));
  tiles.push(cell('water_cooler', WATER_COOLER.x, WATER_COOLER.y, PALETTE.sky));

  const departments = layout.zones.map((z) => ({
    name: z.label.toUpperCase(),
    labelX: z.gridX + 1,
    labelY: z.gridY,
    desks: layout.desks.filter((d) => d.department === z.label).map((d) => d.id),
  }));

  return { gridWidth: W, gridHeight: H, tileSize: layout.tileSize, tiles, departments };
};
