// The floor the interface's browser figures are divided by: React 19 and pixi 8 set up as the
// interface sets them up (the plain 2D canvas renderer, the same policy), doing the least
// work that shows the same thing. The benchmark drives it through window.__bench.
import 'pixi.js/unsafe-eval';
import { Application, Container, Graphics, Text, Ticker } from 'pixi.js';
import { useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';

interface Item {
  id: string;
  title: string;
}

declare global {
  interface Window {
    __bench: {
      // A canvas of the given size with one small shape per figure, redrawn every frame or, `onDemand`, only in the
      // display's frame after a change, as the office draws.
      scene(width: number, height: number, figures: number, onDemand?: boolean): Promise<void>;
      // One figure redrawn, as a status change would.
      change(index: number): void;
      // A screenful of cards out of `count` items.
      loadTasks(count: number): void;
      showTasks(on: boolean): void;
    };
  }
}

let app: Application | null = null;
let figures: Graphics[] = [];
let flipped = false;
let changed: Container | null = null;
let frame: number | undefined;

const drawFigure = (g: Graphics, index: number, on: boolean) =>
  g.clear().circle(0, 0, 4).fill({ color: on ? 0x2d8b46 : 0x4a9bd9 }).position.set(16 + (index % 60) * 32, 16 + Math.floor(index / 60) * 32);

function Cards({ items }: { items: Item[] }) {
  const columns = [0, 1, 2, 3].map((c) => items.filter((_, i) => i % 4 === c).slice(0, 30));
  return (
    <div style={{ display: 'flex', gap: 12 }}>
      {columns.map((list, c) => (
        <div key={c} data-bare="column" style={{ flex: 1, maxHeight: 500, overflowY: 'auto' }}>
          {list.map((t) => (
            <div key={t.id} data-bare="card" style={{ padding: 8, border: '1px solid #8b6f47', marginBottom: 8 }}>
              {t.title}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

function Page() {
  const [items, setItems] = useState<Item[]>([]);
  const [shown, setShown] = useState(false);
  const block = useRef<HTMLDivElement>(null);
  useEffect(() => {
    window.__bench = {
      async scene(width, height, count, onDemand = false) {
        app = new Application();
        await app.init({ width, height, background: '#f5ecd7', antialias: false, resolution: 1, preference: 'canvas', autoStart: !onDemand });
        app.stage.addChild(new Graphics().rect(0, 0, width, height).fill({ color: 0xc4a97d }));
        figures = Array.from({ length: count }, (_, i) => {
          const g = new Graphics();
          drawFigure(g, i, false);
          return g;
        });
        if (figures.length > 0) app.stage.addChild(...figures);
        block.current!.appendChild(app.canvas);
        if (onDemand) {
          // Its frame loop for pointer events would wake the page at every display frame.
          Ticker.system.stop();
          app.render();
        }
      },
      // A new figure: a shape and a label, as the least a redrawn figure holds.
      change(index) {
        flipped = !flipped;
        drawFigure(figures[index], index, flipped);
        changed?.destroy({ children: true });
        changed = new Container();
        changed.addChild(new Text({ text: `Agent ${index}`, style: { fontSize: 5 } }));
        app!.stage.addChild(changed);
        if (!app!.ticker.started && frame === undefined)
          frame = requestAnimationFrame(() => {
            frame = undefined;
            app!.render();
          });
      },
      loadTasks(count) {
        setItems(Array.from({ length: count }, (_, i) => ({ id: `t${i}`, title: `Task ${i}` })));
      },
      showTasks(on) {
        setShown(on);
      },
    };
  }, []);
  return (
    <div>
      <h1 style={{ fontSize: 14 }}>Bare page</h1>
      <div ref={block} />
      {shown && <Cards items={items} />}
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
