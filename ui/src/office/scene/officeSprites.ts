// The office's own sprites, requested each time a scene is built. A sprite whose load
// fails is null and the scene draws its plain shape instead.
import { Assets, type Texture } from 'pixi.js';
import { assetUrl } from './pixi';

export const OFFICE_SPRITE_PATHS = {
  floor: '/sprites/office/tile_floor.png',
  wall: '/sprites/office/tile_wall.png',
  carpet: '/sprites/office/tile_carpet.png',
  desk: '/sprites/office/desk.png',
  chairOccupied: '/sprites/office/chair_top.png',
  chairEmpty: '/sprites/office/chair_empty.png',
} as const;

export type OfficeSprites = Record<keyof typeof OFFICE_SPRITE_PATHS, Texture | null>;

export const loadOfficeSprites = async (): Promise<OfficeSprites> => {
  const entries = await Promise.all(
    Object.entries(OFFICE_SPRITE_PATHS).map(async ([key, path]) => {
      try {
        return [key, (await Assets.load<Texture>(assetUrl(path))) ?? null] as const;
      } catch {
        return [key, null] as const;
      }
    }),
  );
  return Object.fromEntries(entries) as OfficeSprites;
};
