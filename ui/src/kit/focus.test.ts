import { describe, expect, it } from 'vitest';
import { menuFocusStep } from './focus';

describe('menuFocusStep', () => {
  it.each([
    ['down from none', 'ArrowDown', -1, 0],
    ['down', 'ArrowDown', 0, 1],
    ['down from the last wraps', 'ArrowDown', 2, 0],
    ['up from none', 'ArrowUp', -1, 2],
    ['up from the first wraps', 'ArrowUp', 0, 2],
    ['home', 'Home', 2, 0],
    ['end', 'End', 0, 2],
    ['another key', 'a', 1, null],
  ])('%s', (_, key, current, next) => expect(menuFocusStep(key, 3, current)).toBe(next));

  it('moves nowhere in an empty menu', () => expect(menuFocusStep('ArrowDown', 0, -1)).toBeNull());
});
