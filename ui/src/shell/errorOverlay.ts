// A strip at the bottom of the window that lists every uncaught error and unhandled rejection
// of the page. It lives outside the component tree so it still works when rendering fails.

import { errorText } from '../util/errors';

export const ERROR_OVERLAY_ID = 'error-overlay';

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

export const installErrorOverlay = (win: Window = window): HTMLElement => {
  const doc = win.document;
  const overlay = doc.createElement('div');
  overlay.id = ERROR_OVERLAY_ID;
  Object.assign(overlay.style, OVERLAY_STYLE);
  doc.body.appendChild(overlay);

  const addLine = (text: string) => {
    const line = doc.createElement('div');
    Object.assign(line.style, LINE_STYLE);
    // Error texts may carry anything; they are shown as text only.
    line.textContent = text;
    overlay.appendChild(line);
    overlay.style.display = 'block';
  };
  win.addEventListener('error', (e: ErrorEvent) => {
    addLine(`[onerror] ${e.error != null ? errorText(e.error) : e.message}`);
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    addLine(`[unhandledrejection] ${errorText(e.reason)}`);
  });
  return overlay;
};
