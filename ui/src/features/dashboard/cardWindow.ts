// Which cards of a long scrolled list are drawn: those in view and a few either side, with the
// space the others take above and below them. Heights not yet measured count as `estimate`.

export interface CardWindow {
  // Cards [start, end) are drawn.
  start: number;
  end: number;
  // The height of the cards above and below the drawn ones, gaps included.
  before: number;
  after: number;
}

export interface CardWindowInput {
  count: number;
  heightOf: (index: number) => number | undefined;
  estimate: number;
  // Between two cards.
  gap: number;
  scrollTop: number;
  viewport: number;
  // Cards drawn past each edge of the view.
  overscan: number;
}

export const cardWindow = ({ count, heightOf, estimate, gap, scrollTop, viewport, overscan }: CardWindowInput): CardWindow => {
  let top = 0;
  let first = count;
  let last = count;
  const offsets: number[] = new Array(count + 1);
  for (let i = 0; i < count; i++) {
    offsets[i] = top;
    const bottom = top + (heightOf(i) ?? estimate);
    if (first === count && bottom > scrollTop) first = i;
    if (last === count && top >= scrollTop + viewport) last = i;
    top = bottom + gap;
  }
  offsets[count] = top;
  const start = Math.max(0, Math.min(first, count) - overscan);
  const end = Math.min(count, Math.max(last, start) + overscan);
  // A card's offset is where it starts; the gap before it belongs to the space above.
  const before = offsets[start];
  const after = end === count ? 0 : offsets[count] - offsets[end];
  return { start, end, before, after };
};
