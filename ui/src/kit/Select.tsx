import type { SelectHTMLAttributes } from 'react';
import { textInput } from './styles';

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'children'> {
  // Each a value shown as itself, or a value and its label.
  options: ReadonlyArray<string | { readonly value: string; readonly label: string }>;
}

// A choice among fixed options, dressed like the text controls.
export function Select({ options, style, ...rest }: SelectProps) {
  return (
    <select style={{ ...textInput, ...style }} {...rest}>
      {options.map((o) => {
        const { value, label } = typeof o === 'string' ? { value: o, label: o } : o;
        return (
          <option key={value} value={value}>
            {label}
          </option>
        );
      })}
    </select>
  );
}
