import { type CSSProperties, type HTMLAttributes, type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { PALETTE } from '../theme';
import { focusables, trappedFocus } from './focus';
import { displayHeading, overlay } from './styles';

export interface DialogProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  // The dialog's accessible name.
  label: string;
  // A heading in the display face above the content.
  title?: ReactNode;
  titleSize?: number;
  width: number;
  // Escape and a click on the shade beside the box call it; without it neither closes the dialog.
  onDismiss?: () => void;
  // How dark the shade over the page is.
  shade?: number;
  surface?: string;
  edge?: string;
  padding?: number;
  gap?: number;
  centred?: boolean;
  // For what one dialog alone needs (a shadow, a rounder corner).
  boxStyle?: CSSProperties;
  children?: ReactNode;
}

// A modal box over a shaded page. Focus moves into the box when it opens, Tab stays inside it, and
// focus goes back to where it was when it closes. The remaining props (data attributes) go to the
// shade, which is what the page's code and its tests look for.
export function Dialog({
  label,
  title,
  titleSize = 10,
  width,
  onDismiss,
  shade = 0.5,
  surface = PALETTE.parchment,
  edge = PALETTE.bark,
  padding = 20,
  gap = 12,
  centred = false,
  boxStyle,
  children,
  ...rest
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  // A press that began inside the box and ended on the shade (selecting text, say) is no click beside it.
  const pressedShade = useRef(false);

  // Taken while the dialog first renders: by its effects, a control of its own with autoFocus already has focus.
  const [before] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    if (box.current && !box.current.contains(document.activeElement)) box.current.focus();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') dismiss.current?.();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [before]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !box.current) return;
    const controls = focusables(box.current);
    const next = trappedFocus(controls.length, controls.indexOf(document.activeElement as HTMLElement), e.shiftKey);
    if (next === null) return;
    e.preventDefault();
    controls[next].focus();
  };

  return (
    <div
      style={overlay(`rgba(44, 36, 22, ${shade})`)}
      onMouseDown={(e) => (pressedShade.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (pressedShade.current && e.target === e.currentTarget) dismiss.current?.();
        pressedShade.current = false;
      }}
      {...rest}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        style={{
          width: '100%',
          maxWidth: width,
          boxSizing: 'border-box',
          background: surface,
          border: `2px solid ${edge}`,
          borderRadius: 8,
          padding,
          display: 'flex',
          flexDirection: 'column',
          gap,
          textAlign: centred ? 'center' : 'left',
          outline: 'none',
          ...boxStyle,
        }}
      >
        {title !== undefined && <h2 style={displayHeading(titleSize)}>{title}</h2>}
        {children}
      </div>
    </div>
  );
}
