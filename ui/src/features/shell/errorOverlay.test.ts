import { describe, expect, it } from 'vitest';
import { installErrorOverlay } from './errorOverlay';

const lines = (overlay: HTMLElement) => [...overlay.children].filter((e) => e.tagName !== 'BUTTON').map((l) => l.textContent);

describe('error overlay', () => {
  it('is hidden until the first error, then lists each as text', () => {
    const overlay = installErrorOverlay(window);
    expect(overlay.style.display).toBe('none');

    window.dispatchEvent(new ErrorEvent('error', { error: new Error('boom <b>x</b>'), message: 'Uncaught Error: boom' }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    const rejection = new Event('unhandledrejection') as Event & { reason: unknown };
    rejection.reason = 'Failed to read office layout: denied';
    window.dispatchEvent(rejection);

    expect(overlay.style.display).toBe('block');
    expect(lines(overlay)).toEqual([
      '[onerror] boom <b>x</b>',
      '[onerror] Script error.',
      '[unhandledrejection] Failed to read office layout: denied',
    ]);
    expect(overlay.querySelector('b')).toBeNull();
    overlay.remove();
  });

  it('is put away with its lines by its dismiss button, and comes back with the next error', () => {
    const overlay = installErrorOverlay(window);
    window.dispatchEvent(new ErrorEvent('error', { message: 'first' }));
    overlay.querySelector<HTMLButtonElement>('button[aria-label="Dismiss errors"]')!.click();
    expect([overlay.style.display, lines(overlay)]).toEqual(['none', []]);
    expect(document.documentElement.style.getPropertyValue('--error-strip')).toBe('0px');

    window.dispatchEvent(new ErrorEvent('error', { message: 'second' }));
    expect([overlay.style.display, lines(overlay)]).toEqual(['block', ['[onerror] second']]);
    overlay.remove();
  });
});
