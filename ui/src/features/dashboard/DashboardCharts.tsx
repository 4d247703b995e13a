// The spend charts of the Charts tab.

import { Bar, BarChart, CartesianGrid, Cell, Legend, Line, LineChart, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { AgentSeries, AgentSpend, SpendPoint } from './spend';
import { PALETTE } from '../../theme';
import { ChartCard, ChartTooltip, moneyTick } from './DashboardChartCard';

const CHART_HEIGHT = 240;

// The legends list the series in the order given, not the library's alphabetical one.

export function SpendOverTimeChart({ points }: { points: SpendPoint[] }) {
  return (
    <ChartCard title="TOKEN SPEND OVER TIME">
      <ResponsiveContainer width="100%" height={CHART_HEIGHT}>
        <LineChart data={points}>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="date" />
          <YAxis tickFormatter={moneyTick} />
          <Tooltip content={(props) => <ChartTooltip {...props} />} />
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
      </ResponsiveContainer>
    </ChartCard>
  );
}

// One stacked bar series per agent name, named and coloured as the store's agents are.
export function SpendByAgentChart({ points, series }: { points: SpendPoint[]; series: AgentSeries[] }) {
  return (
    <ChartCard title="SPEND BY AGENT" style={{ flex: 1 }}>
      <ResponsiveContainer width="100%" height={CHART_HEIGHT}>
        <BarChart data={points}>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="date" />
          <YAxis tickFormatter={moneyTick} />
          <Tooltip content={(props) => <ChartTooltip {...props} />} />
          <Legend itemSorter={null} />
          {series.map((s) => (
            <Bar key={s.name} dataKey={(p: SpendPoint) => p.perAgent[s.name]} name={s.name} stackId="spend" fill={s.color} />
          ))}
        </BarChart>
      </ResponsiveContainer>
    </ChartCard>
  );
}

export function SpendDistributionChart({ spend }: { spend: AgentSpend[] }) {
  return (
    <ChartCard title="DISTRIBUTION" style={{ width: 320, flexShrink: 0 }}>
      <ResponsiveContainer width="100%" height={CHART_HEIGHT}>
        <PieChart>
          <Pie data={spend} dataKey="totalCost" nameKey="name" cx="50%" cy="50%" outerRadius={80} innerRadius={40}>
            {spend.map((s) => (
              <Cell key={s.name} fill={s.color} />
            ))}
          </Pie>
          <Tooltip content={(props) => <ChartTooltip {...props} showLabel={false} />} />
          <Legend itemSorter={null} />
        </PieChart>
      </ResponsiveContainer>
    </ChartCard>
  );
}
