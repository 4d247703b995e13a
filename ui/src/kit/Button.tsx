import type { ButtonHTMLAttributes, Ref } from 'react';
import { PALETTE } from '../theme';
import { button, outlineButton } from './styles';

// solid: filled with `colour`; outline: a wood edge round `colour` text; plain: `colour` text alone.
export type ButtonVariant = 'solid' | 'outline' | 'plain';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  // The fill of a solid button, the text of the others.
  colour?: string;
  // The text of a solid button.
  textColour?: string;
  // The fill of a solid button while it is disabled, where a screen's design gives one; without it a
  // disabled button dims.
  disabledColour?: string;
  ref?: Ref<HTMLButtonElement>;
}

// A disabled solid button dims; the others only stop looking clickable, since their text
// already reads as secondary.
export function Button({ variant = 'solid', colour, textColour, disabledColour, disabled = false, style, type = 'button', ...rest }: ButtonProps) {
  const fill = disabled && disabledColour !== undefined ? disabledColour : (colour ?? PALETTE.forest);
  const look =
    variant === 'solid'
      ? { ...button(fill, textColour ?? PALETTE.cream, disabled), ...(disabledColour !== undefined && { opacity: 1 }) }
      : {
          ...(variant === 'outline' ? outlineButton(colour) : button('transparent', colour ?? PALETTE.inkSoft)),
          cursor: disabled ? 'default' : 'pointer',
        };
  return <button type={type} disabled={disabled} style={{ ...look, ...style }} {...rest} />;
}
