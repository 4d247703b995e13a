// The two coordinate spaces of the office: whole grid cells and canvas pixels. Each is
// branded so that a cell can never be passed where a pixel point is meant.

export type TilePoint = [col: number, row: number] & { _brand: 'office.tile' };
export type ScreenPoint = [x: number, y: number] & { _brand: 'office.screen' };

export const tilePoint = (col: number, row: number): TilePoint => [col, row] as TilePoint;
export const screenPoint = (x: number, y: number): ScreenPoint => [x, y] as ScreenPoint;

// The top-left pixel of a cell.
export const tileToScreen = ([col, row]: TilePoint, tileSize: number): ScreenPoint =>
  screenPoint(col * tileSize, row * tileSize);

// The cell holding a pixel point relative to the grid's top-left corner, or null when the
// point lies outside a grid of gridWidth × gridHeight cells.
export const screenToTile = (
  [x, y]: ScreenPoint,
  tileSize: number,
  gridWidth: number,
  gridHeight: number,
): TilePoint | null => {
  const col = Math.floor(x / tileSize);
  const row = Math.floor(y / tileSize);
  return col >= 0 && col < gridWidth && row >= 0 && row < gridHeight ? tilePoint(col, row) : null;
};
