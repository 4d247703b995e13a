// The spend charts of the Charts tab.

import type { CSSProperties, ReactElement } from 'react';
import { Bar, BarChart, Cell, Legend, Line, LineChart, Pie, PieChart, ResponsiveContainer, Tooltip } from 'recharts';
import type { AgentSeries, AgentSpend, SpendPoint } from './spend';
import { PALETTE } from '../../theme';
import { ChartCard, ChartTooltip, moneyGrid } from './DashboardChartCard';

const CHART_HEIGHT = 240;

// A card holding one chart as wide as the card.
function SpendCard({ title, style, children }: { title: string; style?: CSSProperties; children: ReactElement }) {
  return (
    <ChartCard title={title} style={style}>
      <ResponsiveContainer width="100%" height={CHART_HEIGHT}>
        {children}
      </ResponsiveContainer>
    </ChartCard>
  );
}

// The legends list the series in the order given, not the library's alphabetical one.

export function SpendOverTimeChart({ points }: { points: SpendPoint[] }) {
  return (
    <SpendCard title="TOKEN SPEND OVER TIME">
      <LineChart data={points}>
        {moneyGrid()}
        <Line
          type="monotone"
          dataKey="totalCost"
          name="Total Spend"
          stroke={PALETTE.forest}
          strokeWidth={2}
          dot={{ r: 3 }}
          activeDot={{ r: 5, fill: PALETTE.forestLight }}
        />
      </LineChart>
    </SpendCard>
  );
}

// One stacked bar series per agent name, named and coloured as the store's agents are.
export function SpendByAgentChart({ points, series }: { points: SpendPoint[]; series: AgentSeries[] }) {
  return (
    <SpendCard title="SPEND BY AGENT" style={{ flex: 1 }}>
      <BarChart data={points}>
        {moneyGrid()}
        <Legend itemSorter={null} />
        {series.map((s) => (
          <Bar key={s.name} dataKey={(p: SpendPoint) => p.perAgent[s.name]} name={s.name} stackId="spend" fill={s.color} />
        ))}
      </BarChart>
    </SpendCard>
  );
}

export function SpendDistributionChart({ spend }: { spend: AgentSpend[] }) {
  return (
    <SpendCard title="DISTRIBUTION" style={{ width: 320, flexShrink: 0 }}>
      <PieChart>
        <Pie data={spend} dataKey="totalCost" nameKey="name" cx="50%" cy="50%" outerRadius={80} innerRadius={40}>
          {spend.map((s) => (
            <Cell key={s.name} fill={s.color} />
          ))}
        </Pie>
        <Tooltip content={(props) => <ChartTooltip {...props} showLabel={false} />} />
        <Legend itemSorter={null} />
      </PieChart>
    </SpendCard>
  );
}
