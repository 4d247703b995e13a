// How large the office is shown in its page area, and where. The whole floor plan is always
// in view, as large as the area allows, centred in it; a cell is a whole number of screen
// pixels, so the grid of the pixel art keeps its hard edges under nearest-neighbour scaling.

export interface Size {
  width: number;
  height: number;
}

// The factor from the scene's pixels to the screen's; 1 until the area has a size.
export const fitScale = (scene: Size, tileSize: number, area: Size): number => {
  const room = Math.min(area.width / scene.width, area.height / scene.height);
  if (!(room > 0)) return 1;
  return Math.max(1, Math.floor(room * tileSize)) / tileSize;
};

export interface Fit {
  scale: number;
  // The scene's top-left corner in the area, in whole screen pixels.
  left: number;
  top: number;
}

export const fitScene = (scene: Size, tileSize: number, area: Size): Fit => {
  const scale = fitScale(scene, tileSize, area);
  const centre = (room: number, used: number) => Math.max(0, Math.floor((room - used) / 2));
  return {
    scale,
    left: centre(area.width, Math.round(scene.width * scale)),
    top: centre(area.height, Math.round(scene.height * scale)),
  };
};
