import type { HTMLAttributes } from 'react';
import { PALETTE } from '../theme';
import { errorBox, errorLine, noticeBox } from './styles';

export interface NoticeProps extends HTMLAttributes<HTMLParagraphElement> {
  // error: a boxed error, announced; line: an error as a line of text, announced; otherwise a
  // boxed note in `colour`.
  kind?: 'error' | 'line' | 'note';
  colour?: string;
}

export function Notice({ kind = 'error', colour = PALETTE.gold, style, ...rest }: NoticeProps) {
  const look = kind === 'error' ? errorBox : kind === 'line' ? errorLine : noticeBox(colour);
  return <p role={kind === 'note' ? undefined : 'alert'} style={{ ...look, ...style }} {...rest} />;
}
