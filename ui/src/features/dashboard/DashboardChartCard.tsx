// The form the dashboard's chart cards share, the grid their money charts are drawn on, and
// the tooltip of every chart: the bucket label, then one line per series in its colour,
// "Name: $1.23".

import type { CSSProperties, ReactNode } from 'react';
import { CartesianGrid, Tooltip, XAxis, YAxis } from 'recharts';
import { formatCost } from '../../util/format';
import { FONTS, PALETTE } from '../../theme';
import { Card } from '../../kit';
import { DashboardHeading } from './DashboardParts';

export function ChartCard({ title, children, style }: { title: string; children: ReactNode; style?: CSSProperties }) {
  return (
    <Card as="section" data-dashboard="chart-card" edge={PALETTE.bark} padding={16} style={{ minWidth: 0, ...style }}>
      <DashboardHeading level={3} size={9}>
        {title}
      </DashboardHeading>
      {children}
    </Card>
  );
}

// Dates along, dollars up, over a dashed grid, with the shared tooltip.
export function moneyGrid() {
  return (
    <>
      <CartesianGrid strokeDasharray="3 3" />
      <XAxis dataKey="date" />
      <YAxis tickFormatter={moneyTick} />
      <Tooltip content={(props) => <ChartTooltip {...props} />} />
    </>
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
