// The Office page's canvas. It owns the renderer: built once when first shown (after the next
// frame and the sprite loads), kept while another page is shown, built again only for a layout
// saved in the meantime, destroyed on unmount. It draws a frame only when something on screen
// changes: a store change, a new size, and the pulse and motion of the figures at the rate
// they need; nothing while it is hidden or the window is. The scene is drawn scaled to fit the
// page area and centred in it (see fitScene); its texts are set over it (SceneTextLayer).
import { useEffect, useRef, useState } from 'react';
import type { Application } from 'pixi.js';
import { fitScene, type Fit } from '../../office/geom/fit';
import type { OfficeLayout } from '../../office/geom/layout';
import type { SceneText } from '../../office/geom/sceneText';
import { seatPositions } from '../../office/geom/seating';
import { buildOfficeTileMap } from '../../office/geom/tileMap';
import { preloadAvatarSprites } from '../../office/scene/avatarSprites';
import { loadOfficeSprites } from '../../office/scene/officeSprites';
import { createOfficeScene, type OfficeScene } from '../../office/scene/officeScene';
import { createPixelApp, destroyPixelApp } from '../../office/scene/pixi';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { SceneTextLayer } from './SceneTextLayer';

// Frames a second while only status dots pulse, and while thinking dots bob or a bar moves.
const PULSE_HZ = 4;
const MOTION_HZ = 12;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Texts are set in these faces; drawing them before they have loaded would measure a fallback.
const fontsReady = async () => {
  try {
    await Promise.all([document.fonts.load(`9px ${FONTS.display}`), document.fonts.load(`9px ${FONTS.body}`)]);
  } catch {
    // drawn in the fallback face
  }
};

const toggleSelection = (agentId: string) => {
  const s = useAppStore.getState();
  s.selectAgent(s.selectedAgentId === agentId ? null : agentId);
};

interface Shown extends Fit {
  width: number;
  height: number;
}

export function OfficeRenderer({ shown = true }: { shown?: boolean }) {
  const areaRef = useRef<HTMLDivElement>(null);
  const blockRef = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);
  const [texts, setTexts] = useState<SceneText[]>([]);
  const [placement, setPlacement] = useState<Shown | null>(null);
  // Built again when shown with a layout other than the one it was built from.
  const [generation, setGeneration] = useState(0);
  const builtFrom = useRef<OfficeLayout | null>(null);
  const shownRef = useRef(shown);
  const wake = useRef<(() => void) | null>(null);

  useEffect(() => {
    shownRef.current = shown;
    if (shown && builtFrom.current && builtFrom.current !== useAppStore.getState().mapmakerLayout) setGeneration((g) => g + 1);
    else wake.current?.();
  }, [shown]);

  useEffect(() => {
    const block = blockRef.current!;
    const area = areaRef.current!;
    let unmounted = false;
    let app: Application | null = null;
    let scene: OfficeScene | null = null;
    let teardown: (() => void) | null = null;

    const build = async () => {
      const layout = useAppStore.getState().mapmakerLayout;
      builtFrom.current = layout;
      const map = buildOfficeTileMap(layout);
      const seats = seatPositions(map);
      const width = map.gridWidth * map.tileSize;
      const height = map.gridHeight * map.tileSize;

      await nextFrame();
      if (unmounted) return;
      const [sprites] = await Promise.all([loadOfficeSprites(), preloadAvatarSprites(), fontsReady()]);
      if (unmounted) return;

      // Drawn on demand: the renderer's own ticker would draw every frame of the display.
      app = await createPixelApp({ width, height, background: PALETTE.cream, onDemand: true });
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

      const s = createOfficeScene(app.stage, { width, height }, {
        renderer: app.renderer,
        map,
        seats,
        sprites,
        onFigurePress: toggleSelection,
        onBackgroundPress: () => useAppStore.getState().selectAgent(null),
        onTexts: (next) => {
          if (!unmounted) setTexts(next);
        },
      });
      scene = s;

      // Frames: one per change, in the display's next frame, only while the office can be seen.
      // A frame for the store's changes or for motion is drawn only where they are (see
      // drawFrame), unless a whole one is due: a new size, or being shown again.
      const visible = () => shownRef.current && document.visibilityState === 'visible';
      let frame: number | undefined;
      let stale = false;
      let whole = false;
      let moved = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const draw = (kind: 'whole' | 'changes' | 'motion' = 'whole') => {
        stale = true;
        if (kind === 'whole') whole = true;
        if (kind === 'motion') moved = true;
        if (!visible() || frame !== undefined) return;
        frame = requestAnimationFrame(() => {
          frame = undefined;
          stale = false;
          s.drawFrame(whole, moved);
          whole = false;
          moved = false;
        });
      };
      const step = () => {
        timer = undefined;
        if (s.tick(performance.now() / 1000)) draw('motion');
        schedule();
      };
      const schedule = () => {
        if (timer !== undefined || !visible()) return;
        const motion = s.motion();
        if (motion !== 'none') timer = setTimeout(step, 1000 / (motion === 'motion' ? MOTION_HZ : PULSE_HZ));
      };
      const changed = () => {
        s.tick(performance.now() / 1000);
        draw();
        schedule();
      };
      wake.current = () => {
        if (!visible()) return;
        fit();
        if (stale) draw();
        changed();
      };
      document.addEventListener('visibilitychange', wake.current);

      let shownScale = 0;
      const fit = () => {
        if (area.clientWidth === 0 || area.clientHeight === 0) return; // hidden: fitted when shown
        const f = fitScene({ width, height }, map.tileSize, { width: area.clientWidth, height: area.clientHeight });
        setPlacement({ ...f, width: Math.round(width * f.scale), height: Math.round(height * f.scale) });
        if (f.scale === shownScale) return;
        shownScale = f.scale;
        pixelApp.stage.scale.set(f.scale);
        s.setScale(f.scale);
        pixelApp.renderer.resize(width * f.scale, height * f.scale);
        draw();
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

      const { agents, selectedAgentId } = useAppStore.getState();
      s.refresh(agents, selectedAgentId);
      // What moves goes on at its own rate: a tick here would draw every moving part again with
      // the change, all over the canvas at a hundred agents.
      const unsubscribe = useAppStore.subscribe((next, last) => {
        if (next.agents === last.agents && next.selectedAgentId === last.selectedAgentId) return;
        s.refresh(next.agents, next.selectedAgentId);
        draw('changes');
        schedule();
      });
      fit();
      s.drawFrame(true, false);
      changed();

      teardown = () => {
        resized.disconnect();
        unsubscribe();
        if (wake.current) document.removeEventListener('visibilitychange', wake.current);
        wake.current = null;
        if (frame !== undefined) cancelAnimationFrame(frame);
        clearTimeout(timer);
        canvas.removeEventListener('webglcontextlost', onLost);
        canvas.removeEventListener('webglcontextrestored', onRestored);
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
      setTexts([]);
    };
  }, [generation]);

  const at = placement ?? { left: 0, top: 0, scale: 1, width: 0, height: 0 };
  return (
    <div ref={areaRef} data-office-area style={{ width: '100%', height: '100%', overflow: 'hidden', position: 'relative' }}>
      <div style={{ position: 'absolute', left: at.left, top: at.top }}>
        <div ref={blockRef} />
        {placement && texts.length > 0 && (
          <SceneTextLayer texts={texts} scale={at.scale} width={at.width} height={at.height} />
        )}
      </div>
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
