import { describe, expect, it } from 'vitest';
import { cardWindow, type CardWindowInput } from './cardWindow';

// 100 cards of 50 pixels, 10 apart: card i starts at 60 i.
const input = (over: Partial<CardWindowInput> = {}): CardWindowInput => ({
  count: 100,
  heightOf: () => 50,
  estimate: 50,
  gap: 10,
  scrollTop: 0,
  viewport: 300,
  overscan: 2,
  ...over,
});

describe('cardWindow', () => {
  it.each<[string, Partial<CardWindowInput>, [number, number]]>([
    ['at the top: the cards in view and two more', {}, [0, 7]],
    ['scrolled to card 50', { scrollTop: 3000 }, [48, 57]],
    ['inside a gap', { scrollTop: 3055 }, [49, 58]],
    ['at the bottom', { scrollTop: 6000 - 10 - 300 }, [93, 100]],
    ['past the end', { scrollTop: 99_999 }, [98, 100]],
    ['a list shorter than the view', { count: 3 }, [0, 3]],
    ['an empty list', { count: 0 }, [0, 0]],
  ])('%s', (_, over, range) => {
    const w = cardWindow(input(over));
    expect([w.start, w.end]).toEqual(range);
  });

  it('keeps the drawn cards where the whole list would put them', () => {
    for (const scrollTop of [0, 1234, 5000, 5700]) {
      const w = cardWindow(input({ scrollTop }));
      expect(w.before).toBe(60 * w.start);
      // The space above, the drawn cards with the gaps between them, and the space below make
      // the whole list's height: 100 cards and 99 gaps.
      expect(w.before + (w.end - w.start) * 60 - 10 + w.after).toBe(5990);
    }
  });

  it('counts measured heights, and the estimate for the rest', () => {
    // The first ten cards measured at 100 pixels, the others estimated at 50.
    const w = cardWindow(input({ heightOf: (i) => (i < 10 ? 100 : undefined), scrollTop: 1100, overscan: 0 }));
    expect([w.start, w.before]).toEqual([10, 1100]);
    expect(w.end).toBe(15);
  });
});
