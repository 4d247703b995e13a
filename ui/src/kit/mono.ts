import type { CSSProperties } from 'react';
import { FONTS } from '../theme';

// The terminal face, for what is typed or read as code: model names, keys, paths, prompts.
// Laid over a control's or a text's own style, which keeps its size and colour.
export const MONO: CSSProperties = { fontFamily: FONTS.terminal };
