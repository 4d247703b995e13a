// The Charts tab's projection card: the coming week's and month's spend from the days that
// have tasks, and the actual and projected daily spend.

import { Legend, Line, LineChart, ResponsiveContainer } from 'recharts';
import { formatAvgDaily, formatRange, NO_TASKS_TEXT, TOO_FEW_DAYS_TEXT } from './page';
import { CONFIDENCE_DOTS, dailyCost, projectionSeries, projectSpend, type Confidence, type SpendProjection } from './projection';
import type { DashboardTask } from './tasks';
import { PALETTE } from '../../theme';
import { Card, dot, Text } from '../../kit';
import { ChartCard, moneyGrid } from './DashboardChartCard';
import { dashboardDisplay } from './DashboardParts';

const DOTS = 4;

export function CostProjections({ tasks }: { tasks: DashboardTask[] }) {
  const days = dailyCost(tasks).size;
  const notice = tasks.length === 0 ? NO_TASKS_TEXT : days < 2 ? TOO_FEW_DAYS_TEXT : null;
  return (
    <ChartCard title="COST PROJECTIONS">
      {notice !== null ? (
        <Text data-dashboard="projection-notice" size={13} colour={PALETTE.inkSoft}>
          {notice}
        </Text>
      ) : (
        <>
          <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
            <ProjectionCard label="NEXT 7 DAYS" projection={projectSpend(tasks, '7day')} />
            <ProjectionCard label="NEXT 30 DAYS" projection={projectSpend(tasks, '30day')} />
          </div>
          <ResponsiveContainer width="100%" height={200}>
            <LineChart data={projectionSeries(tasks)}>
              {moneyGrid()}
              <Legend itemSorter={null} />
              <Line dataKey="actual" name="Actual" stroke={PALETTE.forest} strokeWidth={2} dot={{ r: 3 }} connectNulls={false} />
              <Line
                dataKey="projected"
                name="Projected"
                stroke={PALETTE.gold}
                strokeWidth={2}
                strokeDasharray="5 5"
                dot={{ r: 3 }}
                connectNulls={false}
              />
            </LineChart>
          </ResponsiveContainer>
        </>
      )}
    </ChartCard>
  );
}

function ProjectionCard({ label, projection }: { label: string; projection: SpendProjection }) {
  return (
    <Card data-dashboard="projection-card" padding={12} style={{ flex: 1, background: PALETTE.cream }}>
      <div style={{ ...dashboardDisplay(8), marginBottom: 8 }}>{label}</div>
      <Text as="div" data-dashboard="projection-range" size={20} style={{ fontWeight: 700 }}>
        {formatRange(projection.lowEstimate, projection.highEstimate)}
      </Text>
      <Text as="div" data-dashboard="projection-avg" size={12} colour={PALETTE.inkSoft} style={{ marginTop: 4 }}>
        {formatAvgDaily(projection.avgDaily)}
      </Text>
      <Text as="div" size={12} style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 6 }}>
        Confidence:
        <ConfidenceDots confidence={projection.confidence} />
      </Text>
    </Card>
  );
}

function ConfidenceDots({ confidence }: { confidence: Confidence }) {
  const filled = CONFIDENCE_DOTS[confidence];
  return (
    <span data-dashboard="confidence" data-filled={filled} style={{ display: 'inline-flex', gap: 3 }}>
      {Array.from({ length: DOTS }, (_, i) => (
        <span key={i} style={dot(8, i < filled ? PALETTE.forest : PALETTE.wood)} />
      ))}
    </span>
  );
}
