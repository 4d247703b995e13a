// A layer drawn once into a texture of the screen's own pixels and shown from it, so a frame
// draws one image instead of every sprite of the layer. Its content is drawn again when it
// changes (redraw) or when the scene is shown at another scale (setScale).
import { Container, Matrix, Point, RenderTexture, Sprite, type Renderer } from 'pixi.js';

export interface CachedLayer {
  // The layer's picture, one texture pixel on one screen pixel under the stage's scale. It
  // takes no presses: what is drawn in it is never on the stage itself (see drawnChildAt).
  view: Sprite;
  // The layer's content, drawn from scene pixels; never on the stage itself.
  content: Container;
  redraw(): void;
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

export const createCachedLayer = (renderer: Renderer, size: { width: number; height: number }): CachedLayer => {
  const content = new Container();
  const view = new Sprite();
  view.eventMode = 'none';
  let scale = 1;
  let texture: RenderTexture | null = null;

  const redraw = () => {
    // The scene's scales keep a cell a whole number of screen pixels, so these are whole.
    const width = Math.max(1, Math.round(size.width * scale));
    const height = Math.max(1, Math.round(size.height * scale));
    if (!texture || texture.width !== width || texture.height !== height) {
      texture?.destroy(true);
      texture = RenderTexture.create({ width, height, resolution: 1, antialias: false, scaleMode: 'nearest' });
      view.texture = texture;
    }
    renderer.render({ container: content, target: texture, clear: true, transform: new Matrix().scale(scale, scale) });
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
      content.destroy({ children: true });
      view.destroy();
      texture?.destroy(true);
      texture = null;
    },
  };
};
