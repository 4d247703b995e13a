// Vector shapes of the figure plans as renderer graphics.
import { Graphics } from 'pixi.js';
import type { Shape } from '../geom/avatarLook';

export const drawShape = (g: Graphics, { path, fill, stroke }: Shape): void => {
  switch (path.kind) {
    case 'rect':
      g.rect(path.x, path.y, path.w, path.h);
      break;
    case 'roundRect':
      g.roundRect(path.x, path.y, path.w, path.h, path.r);
      break;
    case 'circle':
      g.circle(path.x, path.y, path.r);
      break;
    case 'poly':
      g.poly(path.points, true);
      break;
    case 'polyline':
      g.moveTo(path.points[0], path.points[1]);
      for (let i = 2; i + 1 < path.points.length; i += 2) g.lineTo(path.points[i], path.points[i + 1]);
      break;
    case 'arc':
      g.moveTo(path.x + path.r * Math.cos(path.start), path.y + path.r * Math.sin(path.start));
      g.arc(path.x, path.y, path.r, path.start, path.end);
      break;
  }
  if (fill) g.fill({ color: fill.color, alpha: fill.alpha ?? 1 });
  if (stroke) g.stroke({ width: stroke.width, color: stroke.color, alpha: stroke.alpha ?? 1 });
};

export const shapesGraphics = (shapes: readonly Shape[]): Graphics => {
  const g = new Graphics();
  for (const s of shapes) drawShape(g, s);
  return g;
};
