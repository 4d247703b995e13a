import type { ReactNode } from 'react';
import { PALETTE } from '../../theme';
import { displayHeading } from '../../kit';

// The panel both vault forms sit on.
export function VaultPanel({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <div
      style={{
        background: PALETTE.cream,
        border: `2px solid ${PALETTE.wood}`,
        borderRadius: 8,
        padding: 20,
        maxWidth: 448,
        margin: '0 auto',
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
        boxSizing: 'border-box',
      }}
    >
      <h2 style={displayHeading(12)}>{heading}</h2>
      {children}
    </div>
  );
}
