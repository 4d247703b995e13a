// The avatar sprite caches, for the life of the page: loaded textures by path (null for a
// path whose load failed, which is never tried again), loads in flight by path, and
// recoloured textures by path and colour.
import { Assets, Texture } from 'pixi.js';
import { AVATAR_SPRITE_PATHS, recolourPixels } from '../geom/avatarLook';
import { assetUrl } from './pixi';

const loaded = new Map<string, Texture | null>();
const inFlight = new Map<string, Promise<Texture | null>>();
const recoloured = new Map<string, Texture>();

export const loadSprite = (path: string): Promise<Texture | null> => {
  if (loaded.has(path)) return Promise.resolve(loaded.get(path) ?? null);
  const pending = inFlight.get(path);
  if (pending) return pending;
  const load = Assets.load<Texture>(assetUrl(path))
    .then((texture) => texture ?? null)
    .catch(() => null)
    .then((texture) => {
      loaded.set(path, texture);
      inFlight.delete(path);
      return texture;
    });
  inFlight.set(path, load);
  return load;
};

export const preloadAvatarSprites = async (): Promise<void> => {
  await Promise.all(AVATAR_SPRITE_PATHS.map(loadSprite));
};

export const spriteOrNone = (path: string): Texture | null => loaded.get(path) ?? null;

type PixelSource = HTMLImageElement | HTMLCanvasElement | ImageBitmap | OffscreenCanvas;

const isPixelSource = (v: unknown): v is PixelSource =>
  (typeof HTMLImageElement !== 'undefined' && v instanceof HTMLImageElement) ||
  (typeof HTMLCanvasElement !== 'undefined' && v instanceof HTMLCanvasElement) ||
  (typeof ImageBitmap !== 'undefined' && v instanceof ImageBitmap) ||
  (typeof OffscreenCanvas !== 'undefined' && v instanceof OffscreenCanvas);

// A copy of the sprite whose key-coloured pixels take `hex`, or null when its image cannot be
// read (nothing is cached then).
export const recolourSprite = (texture: Texture, path: string, hex: string): Texture | null => {
  const key = `${path}:${hex}`;
  const cached = recoloured.get(key);
  if (cached) return cached;
  try {
    const source: unknown = texture.source.resource;
    if (!isPixelSource(source) || source.width <= 0 || source.height <= 0) return null;
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(source, 0, 0);
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
    recolourPixels(pixels.data, hex);
    ctx.putImageData(pixels, 0, 0);
    const result = Texture.from(canvas);
    recoloured.set(key, result);
    return result;
  } catch {
    return null;
  }
};
