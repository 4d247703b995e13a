// The form the dashboard's chart cards share, and the tooltip of every chart: the bucket
// label, then one line per series in its colour, "Name: $1.23".

import type { ReactNode } from 'react';
import { formatCost } from '../../util/format';
import { FONTS, PALETTE } from '../../theme';

export function ChartCard({ title, children, style }: { title: string; children: ReactNode; style?: React.CSSProperties }) {
  return (
    <section
      data-dashboard="chart-card"
      style={{ background: PALETTE.parchment, border: `1px solid ${PALETTE.bark}`, borderRadius: 8, padding: 16, minWidth: 0, ...style }}
    >
      <h3 style={{ fontFamily: FONTS.display, fontSize: 9, margin: '0 0 12px', color: PALETTE.ink, fontWeight: 'normal' }}>{title}</h3>
      {children}
    </section>
  );
}

// Money axes: "$" and two decimals.
export const moneyTick = (value: number): string => formatCost(Number(value));

// What the charting library hands a tooltip, as far as this one reads it.
interface ChartTooltipProps {
  active?: boolean;
  label?: unknown;
  payload?: ReadonlyArray<{ name?: unknown; value?: unknown; color?: string; payload?: unknown }>;
  // The donut's tooltip shows only the slice's line.
  showLabel?: boolean;
}

// Only the series that have a value at the point are listed.
export function ChartTooltip({ active, payload, label, showLabel = true }: ChartTooltipProps) {
  const lines = (payload ?? []).filter((p) => typeof p.value === 'number');
  if (!active || lines.length === 0) return null;
  return (
    <div
      data-dashboard="chart-tooltip"
      style={{ background: PALETTE.cream, border: `1px solid ${PALETTE.bark}`, borderRadius: 4, padding: '6px 10px', fontFamily: FONTS.body, fontSize: 12 }}
    >
      {showLabel && <div style={{ color: PALETTE.ink, marginBottom: 2 }}>{String(label)}</div>}
      {lines.map((p, i) => (
        <div key={`${String(p.name)}-${i}`} style={{ color: (p.payload as { color?: string } | undefined)?.color ?? p.color }}>
          {`${p.name}: ${formatCost(p.value as number)}`}
        </div>
      ))}
    </div>
  );
}
