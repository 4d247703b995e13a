// The look every screen shares, said once: the kit's components are built from these, and a
// screen reaches for them directly only for what no component covers.

import type { CSSProperties } from 'react';
import { FONTS, PALETTE } from '../theme';

export const displayHeading = (size: number, colour: string = PALETTE.ink): CSSProperties => ({
  fontFamily: FONTS.display,
  fontSize: size,
  color: colour,
  margin: 0,
  lineHeight: 1.5,
});

export const bodyText = (size = 14, colour: string = PALETTE.ink): CSSProperties => ({
  fontFamily: FONTS.body,
  fontSize: size,
  color: colour,
  margin: 0,
});

export const fieldLabel: CSSProperties = {
  display: 'block',
  fontFamily: FONTS.body,
  fontSize: 13,
  fontWeight: 600,
  color: PALETTE.ink,
  marginBottom: 4,
};

export const textInput: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  padding: '8px 10px',
  fontFamily: FONTS.body,
  fontSize: 14,
  color: PALETTE.ink,
  background: PALETTE.cream,
  border: `1px solid ${PALETTE.wood}`,
  borderRadius: 4,
};

export const button = (background: string, colour: string = PALETTE.cream, disabled = false): CSSProperties => ({
  fontFamily: FONTS.body,
  fontSize: 13,
  fontWeight: 600,
  padding: '8px 14px',
  color: colour,
  background,
  border: 'none',
  borderRadius: 4,
  cursor: disabled ? 'default' : 'pointer',
  opacity: disabled ? 0.6 : 1,
});

export const outlineButton = (colour: string = PALETTE.inkSoft): CSSProperties => ({
  ...button('transparent', colour),
  border: `1px solid ${PALETTE.wood}`,
});

export const errorLine: CSSProperties = { ...bodyText(13, PALETTE.brick) };

export const errorBox: CSSProperties = {
  ...bodyText(13, PALETTE.brick),
  background: PALETTE.parchment,
  border: `1px solid ${PALETTE.brick}`,
  borderRadius: 4,
  padding: '8px 10px',
};

export const noticeBox = (colour: string): CSSProperties => ({
  ...bodyText(13, colour),
  border: `1px solid ${colour}`,
  borderRadius: 4,
  padding: '8px 10px',
});

// A pill with a dot, on the colour at low alpha with a slightly stronger border.
export const badge = (colour: string): CSSProperties => ({
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  fontFamily: FONTS.body,
  fontSize: 11,
  color: colour,
  background: `${colour}18`,
  border: `1px solid ${colour}40`,
  borderRadius: 999,
  padding: '2px 8px',
  whiteSpace: 'nowrap',
});

export const dot = (size: number, colour: string): CSSProperties => ({
  display: 'inline-block',
  width: size,
  height: size,
  borderRadius: '50%',
  background: colour,
  flexShrink: 0,
});

// Above what the page shows, not above the error strip.
export const FULL_WINDOW_LAYER: CSSProperties = { position: 'fixed', top: 0, left: 0, right: 0, bottom: 'var(--error-strip, 0px)' };

// The page's height above the error strip.
export const PAGE_HEIGHT = 'calc(100vh - var(--error-strip, 0px))';

export const overlay = (shade: string): CSSProperties => ({
  ...FULL_WINDOW_LAYER,
  background: shade,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 1000,
});

// The terminal face, for what is typed or read as code: model names, keys, paths, prompts.
// Laid over a control's or a text's own style, which keeps its size and colour.
export const MONO: CSSProperties = { fontFamily: FONTS.terminal };
