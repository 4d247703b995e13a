// The renderer set-up shared by every canvas of the interface. The page runs under a policy
// without 'unsafe-eval'; this import swaps pixi's generated functions for static ones.
import 'pixi.js/unsafe-eval';
import { Application, Assets, TextureSource, Ticker } from 'pixi.js';

// Pixel art keeps its hard edges when stretched.
TextureSource.defaultOptions.scaleMode = 'nearest';
// Decode on the page's own thread: a worker's fetch would leave the host's asset scheme.
Assets.setPreferences({ preferWorkers: false });

// The renderer's loader resolves a path that starts with "/" against the root of http(s)
// URLs only; under the host's own scheme it would leave the page's origin. The page's base
// resolves it for every scheme.
export const assetUrl = (path: string, base: string = document.baseURI): string => new URL(path, base).href;

export interface PixelAppOptions {
  width: number;
  height: number;
  background: string;
  // Drawn only when asked (app.render), not by the renderer's ticker at every display frame.
  onDemand?: boolean;
}

// A renderer at resolution 1 without antialiasing, preferring the plain 2D canvas.
export const createPixelApp = async ({ width, height, background, onDemand = false }: PixelAppOptions): Promise<Application> => {
  const app = new Application();
  await app.init({ width, height, background, antialias: false, resolution: 1, preference: 'canvas', autoStart: !onDemand });
  // The renderer's own frame loop, started by the first renderer and kept for the page's life:
  // it sends the last pointer position again for hover effects and times the collection of
  // unused textures. The canvases take presses only and give their textures back themselves,
  // and the loop would wake the page at every frame of the display, the office drawn on demand
  // included.
  Ticker.system.autoStart = false;
  Ticker.system.stop();
  return app;
};

// Destroys an application with its stage; textures stay (they belong to the sprite caches).
// The canvas's pixels are given back at once: a browser that collects garbage lazily would
// otherwise keep every left page's canvas, megabytes each, until it gets round to it.
export const destroyPixelApp = (app: Application): void => {
  let canvas: HTMLCanvasElement | undefined;
  try {
    canvas = app.canvas;
    app.destroy({ removeView: true }, { children: true });
  } catch {
    // A renderer that failed half-way may not destroy cleanly; nothing more can be done.
  }
  if (canvas) {
    canvas.width = 0;
    canvas.height = 0;
  }
};
