// The office's texts, set over its canvas in the page's own type: crisp at any scale and never
// smaller than the eye can read (see placeTexts). Presses go through to the canvas under them.
import { memo, useMemo, useState } from 'react';
import { createTextPlacer, type MeasureText, type PlacedText, type SceneText, type SceneTextKind } from '../../office/geom/sceneText';
import { FONTS, PALETTE } from '../../theme';

const fontOf = (px: number, kind: SceneTextKind) => `${px}px ${kind === 'label' ? FONTS.display : FONTS.body}`;

// Widths measured once per line, size and kind for the life of the page.
const widths = new Map<string, number>();
let context: CanvasRenderingContext2D | null = null;
const measure: MeasureText = (line, px, kind) => {
  const key = `${kind}:${px}:${line}`;
  let width = widths.get(key);
  if (width === undefined) {
    context ??= document.createElement('canvas').getContext('2d');
    if (!context) return Array.from(line).length * px;
    context.font = fontOf(px, kind);
    width = context.measureText(line).width;
    widths.set(key, width);
  }
  return width;
};

interface Props {
  texts: SceneText[];
  scale: number;
  // The canvas's size on screen.
  width: number;
  height: number;
}

// One text, drawn again only when where or how it is set changes: the placement hands back the
// very object of a text placed as it was, so a status change re-renders the one or two texts
// of its agent and those it pushed aside, not every text of the office.
const TextBox = memo(function TextBox({ t, radius }: { t: PlacedText; radius: number }) {
  return (
    <div
      data-scene-text={t.kind}
      style={{
        position: 'absolute',
        left: t.box.x,
        top: t.box.y,
        width: t.box.width,
        height: t.box.height,
        boxSizing: 'border-box',
        padding: `${t.padding[1]}px ${t.padding[0]}px`,
        font: fontOf(t.fontPx, t.kind),
        lineHeight: `${t.lineHeight}px`,
        color: t.colour,
        whiteSpace: 'pre',
        overflow: 'visible',
        contain: 'size layout style',
        ...(t.kind === 'bubble' ? { background: PALETTE.parchment, boxShadow: `inset 0 0 0 1px ${PALETTE.bark}`, borderRadius: radius } : {}),
      }}
    >
      {t.lines.join('\n')}
    </div>
  );
});

export const SceneTextLayer = memo(function SceneTextLayer({ texts, scale, width, height }: Props) {
  // Placed again at each change only where the change reaches.
  const [place] = useState(() => createTextPlacer(measure));
  const placed = useMemo(() => place(texts, scale, { width, height }), [place, texts, scale, width, height]);
  const radius = Math.max(2, Math.round(4 * scale));
  return (
    // Contained, so that a text set again is laid out and styled alone, not the page with it.
    <div data-scene-texts style={{ position: 'absolute', inset: 0, pointerEvents: 'none', contain: 'size layout style' }}>
      {placed.map((t) => (
        <TextBox key={t.key} t={t} radius={radius} />
      ))}
    </div>
  );
});
