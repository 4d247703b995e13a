// A strip at the bottom of the window that lists every uncaught error and unhandled rejection
// of the page. It lives outside the component tree so it still works when rendering fails.
// It takes its height from the page instead of lying over it (the custom property below
// shrinks the root and every full-window layer), so it never hides a control, and the user
// can put it away.

import { errorText } from '../../util/errors';

export const ERROR_OVERLAY_ID = 'error-overlay';

// The height the strip takes at the bottom of the window, for layouts to leave free.
export const ERROR_STRIP_PROPERTY = '--error-strip';

const OVERLAY_STYLE: Partial<CSSStyleDeclaration> = {
  display: 'none',
  position: 'fixed',
  left: '0',
  right: '0',
  bottom: '0',
  maxHeight: '30vh',
  overflowY: 'auto',
  background: '#0A0A0A',
  color: '#00FF66',
  fontFamily: 'monospace',
  fontSize: '12px',
  padding: '12px',
  zIndex: '99999',
  boxSizing: 'border-box',
};

const LINE_STYLE: Partial<CSSStyleDeclaration> = { padding: '4px 0', borderBottom: '1px solid #333' };

const DISMISS_STYLE: Partial<CSSStyleDeclaration> = {
  position: 'sticky',
  top: '0',
  float: 'right',
  background: '#0A0A0A',
  color: '#00FF66',
  border: '1px solid #333',
  fontFamily: 'monospace',
  fontSize: '12px',
  cursor: 'pointer',
  padding: '0 6px',
};

export const installErrorOverlay = (win: Window = window): HTMLElement => {
  const doc = win.document;
  const overlay = doc.createElement('div');
  overlay.id = ERROR_OVERLAY_ID;
  Object.assign(overlay.style, OVERLAY_STYLE);
  const dismiss = doc.createElement('button');
  dismiss.type = 'button';
  dismiss.textContent = '×';
  dismiss.setAttribute('aria-label', 'Dismiss errors');
  Object.assign(dismiss.style, DISMISS_STYLE);
  overlay.appendChild(dismiss);
  doc.body.appendChild(overlay);

  const reserve = () => {
    const shown = overlay.style.display !== 'none';
    doc.documentElement.style.setProperty(ERROR_STRIP_PROPERTY, shown ? `${overlay.getBoundingClientRect().height}px` : '0px');
  };
  const addLine = (text: string) => {
    const line = doc.createElement('div');
    Object.assign(line.style, LINE_STYLE);
    // Error texts may carry anything; they are shown as text only.
    line.textContent = text;
    overlay.appendChild(line);
    overlay.style.display = 'block';
    reserve();
  };
  dismiss.addEventListener('click', () => {
    overlay.replaceChildren(dismiss);
    overlay.style.display = 'none';
    reserve();
  });
  // The strip is at most 30 % of the window high, so its height follows the window.
  win.addEventListener('resize', reserve);
  win.addEventListener('error', (e: ErrorEvent) => {
    addLine(`[onerror] ${e.error != null ? errorText(e.error) : e.message}`);
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    addLine(`[unhandledrejection] ${errorText(e.reason)}`);
  });
  return overlay;
};
