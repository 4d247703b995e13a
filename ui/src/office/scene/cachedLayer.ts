// A layer drawn once into a texture of the screen's own pixels and shown from it, so a frame
// draws one image instead of every sprite of the layer. Its content is drawn again when it
// changes (redraw) or when the scene is shown at another scale (setScale).
import { Container, Graphics, Matrix, Point, RenderTexture, Sprite, updateRenderGroupTransforms, type Renderer } from 'pixi.js';
import { pixelCover, type Rect } from '../geom/figure';

export interface CachedLayer {
  // The layer's picture, one texture pixel on one screen pixel under the stage's scale. It
  // takes no presses: what is drawn in it is never on the stage itself (see drawnChildAt).
  view: Sprite;
  // The layer's content, drawn from scene pixels; never on the stage itself.
  content: Container;
  // Draws the content again, all of it or, for content that covers its whole area with
  // opaque pixels, only within `areas` (scene pixels): the rest of the picture stays. Within
  // areas, `instead` is drawn for the content: what of it reaches there, kept elsewhere.
  redraw(areas?: readonly Rect[], instead?: Container): void;
  setScale(scale: number): void;
  destroy(): void;
}

// The topmost child of `container` drawn at a point of its space, if any: where a press on
// the drawn parts themselves would have landed.
export const drawnChildAt = (container: Container, point: Point): Container | null => {
  for (let i = container.children.length - 1; i >= 0; i--) {
    const child = container.children[i];
    const local = child.localTransform.applyInverse(point, new Point());
    if ((child as { containsPoint?: (p: Point) => boolean }).containsPoint?.(local) || drawnChildAt(child, local)) return child;
  }
  return null;
};

// A texture given up, with its pixels at once: on the 2D canvas renderer they are a canvas's,
// which a browser that collects garbage lazily would otherwise keep, megabytes at a time (the
// layers are drawn at scale 1 before the scene is first fitted).
const release = (texture: RenderTexture) => {
  const pixels: unknown = texture.source.resource;
  if (typeof HTMLCanvasElement !== 'undefined' && pixels instanceof HTMLCanvasElement) {
    pixels.width = 0;
    pixels.height = 0;
  }
  texture.destroy(true);
};

export const createCachedLayer = (renderer: Renderer, size: { width: number; height: number }): CachedLayer => {
  const content = new Container();
  // What is drawn: the content, clipped for a redraw of some areas.
  const root = new Container();
  const clip = new Graphics();
  root.addChild(content, clip);
  // Holds the stand-in for the content and the clip, for a redraw within areas from it.
  const spare = new Container();
  const view = new Sprite();
  view.eventMode = 'none';
  let scale = 1;
  let texture: RenderTexture | null = null;

  const redraw = (areas?: readonly Rect[], instead?: Container) => {
    // The scene's scales keep a cell a whole number of screen pixels, so these are whole.
    const width = Math.max(1, Math.round(size.width * scale));
    const height = Math.max(1, Math.round(size.height * scale));
    const whole = !areas || !texture || texture.width !== width || texture.height !== height;
    if (!texture || texture.width !== width || texture.height !== height) {
      if (texture) release(texture);
      texture = RenderTexture.create({ width, height, resolution: 1, antialias: false, scaleMode: 'nearest' });
      view.texture = texture;
    }
    if (!whole && areas.length === 0) return;
    clip.clear();
    if (!whole) {
      // Whole screen pixels, so that each is drawn over entirely, as a full redraw draws it.
      for (const area of areas) {
        const r = pixelCover(area, scale);
        clip.rect(r.x, r.y, r.width, r.height);
      }
      clip.fill({ color: 0xffffff });
    }
    const drawn = whole || !instead ? content : instead;
    if (drawn !== content) spare.addChild(drawn, clip);
    drawn.mask = whole ? null : clip;
    renderer.render({ container: drawn === content ? root : spare, target: texture, clear: whole, transform: new Matrix().scale(scale, scale) });
    drawn.mask = null;
    if (drawn !== content) {
      spare.removeChildren();
      root.addChild(clip);
      // The content's changes are queued on its own render group, which only a whole redraw
      // works off: drawn from a stand-in, the queue would grow with every change, holding each
      // figure built and dropped since, until the next whole redraw.
      if (root.renderGroup) updateRenderGroupTransforms(root.renderGroup, true);
    }
    // One texture pixel on one screen pixel under the stage's scale.
    view.scale.set(1 / scale);
  };

  return {
    view,
    content,
    redraw,
    setScale(next) {
      scale = next;
      redraw();
    },
    destroy() {
      root.destroy({ children: true });
      spare.destroy();
      view.destroy();
      if (texture) release(texture);
      texture = null;
    },
  };
};
