// The office's texts, set over its canvas in the page's own type: crisp at any scale and never
// smaller than the eye can read (see placeTexts). Presses go through to the canvas under them.
import { memo, useMemo } from 'react';
import { placeTexts, type MeasureText, type SceneText, type SceneTextKind } from '../../office/geom/sceneText';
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

// One text, drawn again only when where or how it is set changes: a status change re-renders
// the one or two texts of its agent, not every text of the office.
const TextBox = memo(function TextBox({
  kind,
  x,
  y,
  width,
  height,
  padX,
  padY,
  fontPx,
  lineHeight,
  colour,
  text,
  radius,
}: {
  kind: SceneTextKind;
  x: number;
  y: number;
  width: number;
  height: number;
  padX: number;
  padY: number;
  fontPx: number;
  lineHeight: number;
  colour: string;
  text: string;
  radius: number;
}) {
  return (
    <div
      data-scene-text={kind}
      style={{
        position: 'absolute',
        left: x,
        top: y,
        width,
        height,
        boxSizing: 'border-box',
        padding: `${padY}px ${padX}px`,
        font: fontOf(fontPx, kind),
        lineHeight: `${lineHeight}px`,
        color: colour,
        whiteSpace: 'pre',
        overflow: 'visible',
        contain: 'size layout style',
        ...(kind === 'bubble' ? { background: PALETTE.parchment, boxShadow: `inset 0 0 0 1px ${PALETTE.bark}`, borderRadius: radius } : {}),
      }}
    >
      {text}
    </div>
  );
});

export const SceneTextLayer = memo(function SceneTextLayer({ texts, scale, width, height }: Props) {
  const placed = useMemo(() => placeTexts(texts, scale, { width, height }, measure), [texts, scale, width, height]);
  const radius = Math.max(2, Math.round(4 * scale));
  return (
    // Contained, so that a text set again is laid out and styled alone, not the page with it.
    <div data-scene-texts style={{ position: 'absolute', inset: 0, pointerEvents: 'none', contain: 'size layout style' }}>
      {placed.map((t) => (
        <TextBox
          key={t.key}
          kind={t.kind}
          x={t.box.x}
          y={t.box.y}
          width={t.box.width}
          height={t.box.height}
          padX={t.padding[0]}
          padY={t.padding[1]}
          fontPx={t.fontPx}
          lineHeight={t.lineHeight}
          colour={t.colour}
          text={t.lines.join('\n')}
          radius={radius}
        />
      ))}
    </div>
  );
});
