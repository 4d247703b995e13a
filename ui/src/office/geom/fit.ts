// How large the office is shown in its page area. The whole floor plan is always in view:
// enlarged by whole multiples where they fit, else shrunk so that a cell is still a whole
// number of screen pixels, which keeps the grid of the pixel art crisp.

export interface Size {
  width: number;
  height: number;
}

// The factor from the scene's pixels to the screen's; 1 until the area has a size.
export const fitScale = (scene: Size, tileSize: number, area: Size): number => {
  const room = Math.min(area.width / scene.width, area.height / scene.height);
  if (!(room > 0)) return 1;
  if (room >= 1) return Math.floor(room);
  return Math.max(1, Math.floor(room * tileSize)) / tileSize;
};
