// What the dashboard's tabs share: its headings and its rows of choices. Kept apart from the
// chart modules, so the page itself loads without the chart library.

import type { CSSProperties, ReactNode } from 'react';
import { PALETTE } from '../../theme';
import { Button, displayHeading, Heading } from '../../kit';

// The dashboard sets its display face at the face's own weight and line height, tighter than
// the kit's headings.
const FACE: CSSProperties = { fontWeight: 'normal', lineHeight: 'normal' };

export const dashboardDisplay = (size: number): CSSProperties => ({ ...displayHeading(size), ...FACE });

// A tab's or a card's heading, spaced from what follows unless `flush`.
export function DashboardHeading({ level = 2, size, flush = false, children }: { level?: 1 | 2 | 3; size: number; flush?: boolean; children: ReactNode }) {
  return (
    <Heading level={level} size={size} style={{ ...FACE, margin: flush ? 0 : '0 0 12px' }}>
      {children}
    </Heading>
  );
}

interface ChoiceRowProps<K extends string> {
  // Tabs are selected, radios checked.
  kind: 'tab' | 'radio';
  choices: ReadonlyArray<{ key: K; label: string }>;
  chosen: K;
  onChoose: (key: K) => void;
  // The chosen button's fill; the others are parchment.
  fill: string;
  // The face and padding of every button, and what the chosen one adds.
  face: CSSProperties;
  chosenFace?: CSSProperties;
  style?: CSSProperties;
}

// A row of buttons of which one is chosen: the page's tabs, the charts' periods.
export function ChoiceRow<K extends string>({ kind, choices, chosen, onChoose, fill, face, chosenFace, style }: ChoiceRowProps<K>) {
  return (
    <div role={kind === 'tab' ? 'tablist' : 'radiogroup'} style={{ display: 'flex', gap: 8, ...style }}>
      {choices.map((c) => {
        const on = c.key === chosen;
        return (
          <Button
            key={c.key}
            role={kind}
            aria-selected={kind === 'tab' ? on : undefined}
            aria-checked={kind === 'radio' ? on : undefined}
            colour={on ? fill : PALETTE.parchment}
            textColour={on ? PALETTE.cream : PALETTE.ink}
            onClick={() => onChoose(c.key)}
            style={{ border: `1px solid ${PALETTE.bark}`, ...face, ...(on ? chosenFace : undefined) }}
          >
            {c.label}
          </Button>
        );
      })}
    </div>
  );
}
