// The agent panel's own controls: a card that is clicked, and a labelled choice for its forms.

import { forwardRef, type ButtonHTMLAttributes, type CSSProperties, type ReactNode } from 'react';
import { Field, Select } from '../../kit';
import { FONTS, PALETTE } from '../../theme';
import { COMPACT_CONTROL } from './look';

// A parchment card that opens something: a task, the note of a finished one.
export const CardButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(function CardButton(
  { style, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      style={{
        textAlign: 'left',
        borderRadius: 6,
        border: `1px solid ${PALETTE.wood}`,
        background: PALETTE.parchment,
        color: PALETTE.ink,
        cursor: 'pointer',
        fontFamily: FONTS.body,
        ...style,
      }}
      {...rest}
    />
  );
});

interface ChoiceProps<V extends string> {
  label: ReactNode;
  value: V;
  options: ReadonlyArray<readonly [V, string]>;
  onChange: (e: { target: { value: string } }) => void;
  style?: CSSProperties;
}

// A labelled select, dressed like the form's text controls.
export function Choice<V extends string>({ label, value, options, onChange, style }: ChoiceProps<V>) {
  return (
    <Field label={label} style={style}>
      <Select style={COMPACT_CONTROL} value={value} onChange={onChange} options={options.map(([v, text]) => ({ value: v, label: text }))} />
    </Field>
  );
}
