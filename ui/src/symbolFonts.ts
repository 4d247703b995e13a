// The interface's icons (emoji, and symbols such as "⎘", "✎" and "→") in fonts bundled with
// it, as its text fonts are: a machine may have no font for them, and then every icon is an
// empty box. The font stacks name these families after each text face (theme.ts).
//
// The emoji are Twemoji as a COLR font: its colour layers draw in every engine the interface
// meets (Noto Color Emoji on the registry carries SVG glyphs, which Chromium leaves blank, and
// weighs 24 MB; the host embeds every file of the build). Of the two symbol fonts only the
// subset that holds symbols is shipped. A symbol new to the interface may need another
// subset: the browser test of the symbols names any that is drawn from no bundled font.

import twemoji from 'twemoji-colr-font/twemoji.woff2?url';
import symbols from '@fontsource/noto-sans-symbols/files/noto-sans-symbols-symbols-400-normal.woff2?url';
import moreSymbols from '@fontsource/noto-sans-symbols-2/files/noto-sans-symbols-2-symbols-400-normal.woff2?url';

const FACES: ReadonlyArray<readonly [family: string, url: string]> = [
  ['Twemoji', twemoji],
  ['Noto Sans Symbols', symbols],
  ['Noto Sans Symbols 2', moreSymbols],
];

// Each face loads when a character that the text face lacks is first drawn.
export const installSymbolFonts = (fonts: FontFaceSet = document.fonts): void => {
  for (const [family, url] of FACES) fonts.add(new FontFace(family, `url(${url}) format('woff2')`, { display: 'swap' }));
};
