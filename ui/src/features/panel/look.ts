// The agent panel is a narrow column, so its controls run a size smaller than the kit's; these
// are what its screens share beyond the kit.

import type { CSSProperties } from 'react';
import { PAGE_HEIGHT } from '../../kit';
import { FONTS, PALETTE } from '../../theme';

// A tab's body fills the page below the identity card, the totals and the tab strip.
export const TAB_BODY: CSSProperties = { height: `calc(${PAGE_HEIGHT} - 320px)`, minHeight: 200, display: 'flex', flexDirection: 'column' };

// The part of a tab that scrolls: its messages or its cards, one under the other.
export const SCROLLING_COLUMN: CSSProperties = { flex: 1, minHeight: 0, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 8 };

// Laid over the kit's text control (and on the form's buttons, which match it).
export const COMPACT_CONTROL: CSSProperties = { display: 'block', fontSize: 13, padding: '4px 6px', borderRadius: 3 };

// Laid over the kit's button where a button sits in a line of text.
export const SMALL_BUTTON: CSSProperties = { fontSize: 12, padding: '4px 10px' };

// A status in cream on its colour.
export const chip = (background: string): CSSProperties => ({
  fontFamily: FONTS.body,
  fontSize: 11,
  padding: '2px 8px',
  borderRadius: 10,
  background,
  color: PALETTE.cream,
});

// A figure that wraps only as a whole.
export const WHOLE: CSSProperties = { whiteSpace: 'nowrap' };

// Over the kit's heading: the panel's small headings keep the face's own line height, close to
// the lines they head.
export const TIGHT_HEADING: CSSProperties = { lineHeight: 'normal' };

// Items side by side, centred on one another.
export const row = (gap: number): CSSProperties => ({ display: 'flex', alignItems: 'center', gap });

// The item of a row that takes the room the others leave, broken anywhere rather than overflowing.
export const FILL: CSSProperties = { flex: 1, minWidth: 0, overflowWrap: 'anywhere' };

// Text cut short where its room ends.
export const CLIPPED: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

// A form's controls side by side, each as tall as the tallest (an outlined button beside a solid one).
export const SIDE_BY_SIDE: CSSProperties = { display: 'flex', gap: 8 };
