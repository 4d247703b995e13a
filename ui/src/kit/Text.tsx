import type { CSSProperties, HTMLAttributes } from 'react';
import { PALETTE } from '../theme';
import { bodyText, displayHeading } from './styles';

interface TextProps extends HTMLAttributes<HTMLElement> {
  size?: number;
  colour?: string;
}

// A heading in the display face.
export function Heading({ level = 2, size = 12, colour = PALETTE.ink, style, ...rest }: TextProps & { level?: 1 | 2 | 3 }) {
  const Tag = `h${level}` as const;
  return <Tag style={{ ...displayHeading(size, colour), ...style }} {...rest} />;
}

// Running text in the body face; `as` picks the element (a paragraph by default).
export function Text({ as: Tag = 'p', size = 14, colour = PALETTE.ink, style, ...rest }: TextProps & { as?: 'p' | 'span' | 'div' }) {
  return <Tag style={{ ...bodyText(size, colour), ...style } as CSSProperties} {...rest} />;
}
