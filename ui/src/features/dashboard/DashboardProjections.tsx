// The Charts tab's projection card: the coming week's and month's spend from the days that
// have tasks, and the actual and projected daily spend.

import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { formatAvgDaily, formatRange, NO_TASKS_TEXT, TOO_FEW_DAYS_TEXT } from './page';
import { CONFIDENCE_DOTS, dailyCost, projectionSeries, projectSpend, type Confidence, type SpendProjection } from './projection';
import type { DashboardTask } from './tasks';
import { FONTS, PALETTE } from '../../theme';
import { ChartCard, ChartTooltip, moneyTick } from './DashboardChartCard';

const DOTS = 4;

export function CostProjections({ tasks }: { tasks: DashboardTask[] }) {
  const days = dailyCost(tasks).size;
  return (
    <ChartCard title="COST PROJECTIONS">
      {tasks.length === 0 ? (
        <Notice text={NO_TASKS_TEXT} />
      ) : days < 2 ? (
        <Notice text={TOO_FEW_DAYS_TEXT} />
      ) : (
        <>
          <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
            <ProjectionCard label="NEXT 7 DAYS" projection={projectSpend(tasks, '7day')} />
            <ProjectionCard label="NEXT 30 DAYS" projection={projectSpend(tasks, '30day')} />
          </div>
          <ResponsiveContainer width="100%" height={200}>
            <LineChart data={projectionSeries(tasks)}>
              <CartesianGrid strokeDasharray="3 3" />
              <XAxis dataKey="date" />
              <YAxis tickFormatter={moneyTick} />
              <Tooltip content={(props) => <ChartTooltip {...props} />} />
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

function Notice({ text }: { text: string }) {
  return (
    <p data-dashboard="projection-notice" style={{ fontFamily: FONTS.body, fontSize: 13, color: PALETTE.inkSoft, margin: 0 }}>
      {text}
    </p>
  );
}

function ProjectionCard({ label, projection }: { label: string; projection: SpendProjection }) {
  return (
    <div
      data-dashboard="projection-card"
      style={{ flex: 1, background: PALETTE.cream, border: `1px solid ${PALETTE.wood}`, borderRadius: 8, padding: 12, color: PALETTE.ink }}
    >
      <div style={{ fontFamily: FONTS.display, fontSize: 8, marginBottom: 8 }}>{label}</div>
      <div data-dashboard="projection-range" style={{ fontFamily: FONTS.body, fontSize: 20, fontWeight: 700 }}>
        {formatRange(projection.lowEstimate, projection.highEstimate)}
      </div>
      <div data-dashboard="projection-avg" style={{ fontFamily: FONTS.body, fontSize: 12, color: PALETTE.inkSoft, marginTop: 4 }}>
        {formatAvgDaily(projection.avgDaily)}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontFamily: FONTS.body, fontSize: 12, marginTop: 6 }}>
        Confidence:
        <ConfidenceDots confidence={projection.confidence} />
      </div>
    </div>
  );
}

function ConfidenceDots({ confidence }: { confidence: Confidence }) {
  const filled = CONFIDENCE_DOTS[confidence];
  return (
    <span data-dashboard="confidence" data-filled={filled} style={{ display: 'inline-flex', gap: 3 }}>
      {Array.from({ length: DOTS }, (_, i) => (
        <span key={i} style={{ width: 8, height: 8, borderRadius: '50%', background: i < filled ? PALETTE.forest : PALETTE.wood }} />
      ))}
    </span>
  );
}
