// A layer drawn once into a texture of the screen's own pixels and shown from it, so a frame
// draws one image instead of every sprite of the layer. Its content is drawn again when it
// changes (redraw) or when the scene is shown at another scale (setScale).
import { Container, Matrix, Point, RenderTexture, Sprite, type Renderer } from 'pixi.js';

export interface CachedLayer {
  // What the stage holds in the layer's place.
  view: Sprite;
  // The layer's content, drawn from scene pixels; never on the stage itself.
  content: Container;
  redraw(): void;
  setScale(scale: number): void;
  destroy(): void;
}

// Whether a point of `container`'s space lies on anything drawn in it.
const drawnAt = (container: Container, point: Point): boolean => {
  for (let i = container.children.length - 1; i >= 0; i--) {
    const child = container.children[i];
    const local = child.localTransform.applyInverse(point, new Point());
    if ((child as { containsPoint?: (p: Point) => boolean }).containsPoint?.(local) || drawnAt(child, local)) return true;
  }
  return false;
};

// `pressable`: a press on what the layer draws stops there, as it would on the drawn parts
// themselves (they hide what lies under them from presses); else presses pass through it.
export const createCachedLayer = (renderer: Renderer, size: { width: number; height: number }, pressable: boolean): CachedLayer => {
  const content = new Container();
  const view = new Sprite();
  let scale = 1;
  if (pressable) {
    // In the view's space, which is the texture's pixels.
    view.hitArea = { contains: (x, y) => drawnAt(content, new Point(x / scale, y / scale)) };
  } else {
    view.eventMode = 'none';
  }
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
      content.destroy({ children: true });
      view.destroy();
      texture?.destroy(true);
      texture = null;
    },
  };
};
