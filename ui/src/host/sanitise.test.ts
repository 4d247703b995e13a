import { describe, expect, it } from 'vitest';
import { sanitiseText } from './sanitise';

describe('sanitiseText', () => {
  it.each([
    ['bold and script', '<b>Hello</b><script>alert(1)</script>', 'Hello'],
    ['script in any case, multi-line', 'a<SCRIPT type="x">\nsteal()\n</script>b', 'ab'],
    ['handler name without brackets', 'img onerror=alert(1) and onClick =x', 'img alert(1) and x'],
    ['a lone angle bracket stays', '1 < 2 is true', '1 < 2 is true'],
    ['trims', '  <i>x</i>  ', 'x'],
    ['plain text', 'Task done: 3 files', 'Task done: 3 files'],
  ])('%s', (_, input, output) => expect(sanitiseText(input)).toBe(output));
});
