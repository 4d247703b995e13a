import { describe, expect, it } from 'vitest';
import { installErrorOverlay } from './errorOverlay';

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
    expect([...overlay.children].map((l) => l.textContent)).toEqual([
      '[onerror] boom <b>x</b>',
      '[onerror] Script error.',
      '[unhandledrejection] Failed to read office layout: denied',
    ]);
    expect(overlay.querySelector('b')).toBeNull();
    overlay.remove();
  });
});
