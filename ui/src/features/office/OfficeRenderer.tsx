// The Office page's canvas. It owns the renderer: built once when mounted (after the next
// frame and the sprite loads), fed from the store when what it draws changes (the agents or
// the selection), destroyed on unmount. The scene is drawn scaled to fit the page area (see
// fitScale), so the whole office is always in view; the renderer maps presses through that
// scale, so they hit what is drawn under them.
import { useEffect, useRef, useState } from 'react';
import type { Application } from 'pixi.js';
import { fitScale } from '../../office/geom/fit';
import { seatPositions } from '../../office/geom/seating';
import { buildOfficeTileMap } from '../../office/geom/tileMap';
import { preloadAvatarSprites } from '../../office/scene/avatarSprites';
import { loadOfficeSprites } from '../../office/scene/officeSprites';
import { createOfficeScene, type OfficeScene } from '../../office/scene/officeScene';
import { createPixelApp, destroyPixelApp } from '../../office/scene/pixi';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Labels are set in the display font; drawing them before it has loaded would measure and
// draw a fallback face.
const displayFontReady = async () => {
  try {
    await document.fonts.load(`7px ${FONTS.display}`);
  } catch {
    // drawn in the fallback face
  }
};

const toggleSelection = (agentId: string) => {
  const s = useAppStore.getState();
  s.selectAgent(s.selectedAgentId === agentId ? null : agentId);
};

export function OfficeRenderer() {
  const areaRef = useRef<HTMLDivElement>(null);
  const blockRef = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const block = blockRef.current!;
    const area = areaRef.current!;
    let unmounted = false;
    let app: Application | null = null;
    let scene: OfficeScene | null = null;
    let teardown: (() => void) | null = null;

    const build = async () => {
      const map = buildOfficeTileMap(useAppStore.getState().mapmakerLayout);
      const seats = seatPositions(map);
      const width = map.gridWidth * map.tileSize;
      const height = map.gridHeight * map.tileSize;

      await nextFrame();
      if (unmounted) return;
      const [sprites] = await Promise.all([loadOfficeSprites(), preloadAvatarSprites(), displayFontReady()]);
      if (unmounted) return;

      app = await createPixelApp({ width, height, background: PALETTE.cream });
      if (unmounted) {
        destroyPixelApp(app);
        app = null;
        return;
      }
      console.info(`[OfficeRenderer] ${app.renderer.name} renderer, ${width}x${height}`);

      const canvas = app.canvas;
      canvas.style.display = 'block';
      block.appendChild(canvas);
      const pixelApp = app;
      let shownScale = 1;
      const fit = () => {
        const scale = fitScale({ width, height }, map.tileSize, { width: area.clientWidth, height: area.clientHeight });
        if (scale === shownScale) return;
        shownScale = scale;
        pixelApp.stage.scale.set(scale);
        scene?.setScale(scale);
        pixelApp.renderer.resize(width * scale, height * scale);
        pixelApp.render();
      };
      const resized = new ResizeObserver(fit);
      resized.observe(area);
      const onLost = (e: Event) => {
        e.preventDefault();
        console.warn('[OfficeRenderer] WebGL context lost');
      };
      const onRestored = () => console.info('[OfficeRenderer] WebGL context restored');
      canvas.addEventListener('webglcontextlost', onLost);
      canvas.addEventListener('webglcontextrestored', onRestored);

      const s = createOfficeScene(app.stage, { width, height }, {
        renderer: app.renderer,
        map,
        seats,
        sprites,
        onFigurePress: toggleSelection,
        onBackgroundPress: () => useAppStore.getState().selectAgent(null),
      });
      scene = s;
      s.setScale(shownScale);
      const animate = () => s.tick(performance.now() / 1000);
      app.ticker.add(animate);
      const { agents, selectedAgentId } = useAppStore.getState();
      s.refresh(agents, selectedAgentId);
      const unsubscribe = useAppStore.subscribe((next, last) => {
        if (next.agents !== last.agents || next.selectedAgentId !== last.selectedAgentId) s.refresh(next.agents, next.selectedAgentId);
      });
      fit();
      app.render();

      teardown = () => {
        resized.disconnect();
        unsubscribe();
        canvas.removeEventListener('webglcontextlost', onLost);
        canvas.removeEventListener('webglcontextrestored', onRestored);
        app?.ticker.remove(animate);
      };
    };

    build().catch((e: unknown) => {
      console.error('[OfficeRenderer] failed to build the office scene:', e);
      if (!unmounted) setFailed(true);
    });

    return () => {
      unmounted = true;
      try {
        teardown?.();
        scene?.destroy();
        if (app) destroyPixelApp(app);
        if (!scene) block.replaceChildren(); // a failed build leaves nothing behind
      } catch (e) {
        console.warn('[OfficeRenderer] tear-down failed:', e);
      }
    };
  }, []);

  return (
    <div ref={areaRef} data-office-area style={{ width: '100%', height: '100%', overflow: 'hidden', position: 'relative' }}>
      <div ref={blockRef} />
      {failed && (
        <div
          style={{
            height: 200,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontFamily: FONTS.body,
            color: PALETTE.inkSoft,
          }}
        >
          Office view loading…
        </div>
      )}
    </div>
  );
}
