// Where Tab moves inside a dialog: on from the last control back to the first, and back from
// the first (or from the dialog itself) to the last, so focus never leaves for the page behind.
// `current` is the focused control's index, -1 for the dialog itself. Returns the index to
// focus, or null to let the browser move on as usual.
export function trappedFocus(count: number, current: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (backwards) return current <= 0 ? count - 1 : null;
  return current === count - 1 ? 0 : null;
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The controls of `root` that Tab can reach, in document order.
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute('aria-hidden') !== 'true',
  );
}

// Where a key moves focus in a menu of `count` items from item `current` (-1: none has focus): the arrows step
// and wrap round, Home and End go to the ends. Null for any other key.
export function menuFocusStep(key: string, count: number, current: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : (current + 1) % count;
    case 'ArrowUp':
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
