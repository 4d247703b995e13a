import { forwardRef, type InputHTMLAttributes, type LabelHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from 'react';
import { PALETTE } from '../theme';
import { fieldLabel, textInput } from './styles';

// A labelled control: the label's text above whatever it labels.
export function Field({ label, children, ...rest }: { label: ReactNode; children: ReactNode } & Omit<LabelHTMLAttributes<HTMLLabelElement>, 'children'>) {
  return (
    <label {...rest}>
      <span style={fieldLabel}>{label}</span>
      {children}
    </label>
  );
}

// `invalid` rings the control in the error colour.
const controlStyle = (invalid: boolean | undefined, style: object | undefined) => ({
  ...textInput,
  ...(invalid ? { border: `1px solid ${PALETTE.brick}` } : {}),
  ...style,
});

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }>(
  function TextInput({ invalid, style, ...rest }, ref) {
    return <input ref={ref} style={controlStyle(invalid, style)} {...rest} />;
  },
);

export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement> & { invalid?: boolean }>(
  function TextArea({ invalid, style, ...rest }, ref) {
    return <textarea ref={ref} style={controlStyle(invalid, style)} {...rest} />;
  },
);
