import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dialog } from './Dialog';
import { trappedFocus } from './focus';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.body.appendChild(document.createElement('div'));
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const shade = () => host.querySelector<HTMLElement>('[data-shade]')!;
const box = () => host.querySelector<HTMLElement>('[role="dialog"]')!;
const press = (el: Element, type: string, init: MouseEventInit | KeyboardEventInit = {}) =>
  act(() => {
    const Event = type.startsWith('key') ? KeyboardEvent : MouseEvent;
    el.dispatchEvent(new Event(type, { bubbles: true, cancelable: true, ...init }));
  });

function Opener({ onDismiss, autoFocus = false }: { onDismiss?: () => void; autoFocus?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button data-opener onClick={() => setOpen(true)}>open</button>
      {open && (
        <Dialog label="Test" title="TEST" width={300} onDismiss={onDismiss ?? (() => setOpen(false))} data-shade>
          <input data-first autoFocus={autoFocus} />
          <button data-last>ok</button>
        </Dialog>
      )}
    </>
  );
}

describe('Dialog', () => {
  it('is dismissed by Escape and by a click on the shade, not by a click inside or a drag out of the box', () => {
    const onDismiss = vi.fn();
    act(() => root.render(<Opener onDismiss={onDismiss} />));
    act(() => host.querySelector<HTMLElement>('[data-opener]')!.click());

    press(box(), 'mousedown');
    press(shade(), 'click'); // a press that began inside, released beside the box
    press(box(), 'click');
    expect(onDismiss).not.toHaveBeenCalled();

    press(shade(), 'mousedown');
    press(shade(), 'click');
    press(window.document.body, 'keydown', { key: 'Escape' });
    expect(onDismiss).toHaveBeenCalledTimes(2);
  });

  it('takes focus when it opens, keeps Tab inside and gives focus back when it closes', () => {
    act(() => root.render(<Opener />));
    const opener = host.querySelector<HTMLElement>('[data-opener]')!;
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement).toBe(box());

    const first = host.querySelector<HTMLElement>('[data-first]')!;
    const last = host.querySelector<HTMLElement>('[data-last]')!;
    last.focus();
    press(last, 'keydown', { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    press(first, 'keydown', { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);

    press(document.body, 'keydown', { key: 'Escape' });
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('gives focus back to the opener also when a control of its own took focus as it opened', () => {
    act(() => root.render(<Opener autoFocus />));
    const opener = host.querySelector<HTMLElement>('[data-opener]')!;
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement).toBe(host.querySelector('[data-first]'));
    press(document.body, 'keydown', { key: 'Escape' });
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    // count, focused index (-1: the box), backwards, where focus goes (null: the browser's own step)
    [3, 2, false, 0],
    [3, 1, false, null],
    [3, -1, false, null],
    [3, 0, true, 2],
    [3, -1, true, 2],
    [3, 2, true, null],
    [0, -1, false, null],
  ])('Tab among %i controls from %i (backwards: %s) goes to %s', (count, current, backwards, expected) => {
    expect(trappedFocus(count, current, backwards)).toBe(expected);
  });
});
