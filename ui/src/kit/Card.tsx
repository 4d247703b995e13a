import type { CSSProperties, HTMLAttributes } from 'react';
import { PALETTE } from '../theme';

export interface CardProps extends HTMLAttributes<HTMLElement> {
  as?: 'div' | 'section';
  // The edge's colour.
  edge?: string;
  padding?: CSSProperties['padding'];
  // Given, the card stacks its children in a column this far apart.
  gap?: number;
}

// A raised parchment surface: a settings section, a template, a call to action.
export function Card({ as: Tag = 'div', edge = PALETTE.wood, padding = 20, gap, style, ...rest }: CardProps) {
  const column: CSSProperties = gap === undefined ? {} : { display: 'flex', flexDirection: 'column', gap };
  return (
    <Tag
      style={{ background: PALETTE.parchment, border: `1px solid ${edge}`, borderRadius: 8, padding, ...column, ...style }}
      {...rest}
    />
  );
}
