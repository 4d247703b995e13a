// A small canvas that shows a look as the vector figure. It owns its renderer: created on
// mount, destroyed on unmount; a change of look redraws the figure.
import { useEffect, useRef, useState } from 'react';
import { Container, type Application } from 'pixi.js';
import { drawVectorAvatar } from '../../office/scene/avatar';
import { createPixelApp, destroyPixelApp } from '../../office/scene/pixi';
import { PALETTE } from '../../theme';
import type { AvatarCustomisation } from '../../types';

const WIDTH = 128;
const HEIGHT = 160;
const FIGURE_SCALE = 2.5;

export function AvatarPreview({ look }: { look?: AvatarCustomisation }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [figure, setFigure] = useState<{ app: Application; container: Container } | null>(null);

  useEffect(() => {
    let unmounted = false;
    let app: Application | null = null;
    void (async () => {
      try {
        app = await createPixelApp({ width: WIDTH, height: HEIGHT, background: PALETTE.parchment });
      } catch (e) {
        console.error('[AvatarPreview] could not create the renderer:', e);
        return;
      }
      if (unmounted) {
        destroyPixelApp(app);
        return;
      }
      console.info(`[AvatarPreview] ${app.renderer.name} renderer`);
      app.canvas.style.display = 'block';
      boxRef.current!.appendChild(app.canvas);
      const container = new Container();
      container.position.set(WIDTH / 2, 100);
      app.stage.addChild(container);
      setFigure({ app, container });
    })();
    return () => {
      unmounted = true;
      if (app) destroyPixelApp(app);
    };
  }, []);

  useEffect(() => {
    if (!figure) return;
    for (const child of figure.container.removeChildren()) child.destroy({ children: true });
    drawVectorAvatar(figure.container, look, FIGURE_SCALE);
    figure.app.render();
  }, [figure, look]);

  return (
    <div
      ref={boxRef}
      style={{
        width: WIDTH,
        height: HEIGHT,
        margin: '0 auto',
        borderRadius: 8,
        overflow: 'hidden',
        border: `2px solid ${PALETTE.bark}`,
      }}
    />
  );
}
