// The Charts tab: the spend charts over a chosen period and the cost projections. Its own
// module, so the chart library loads with the dashboard.

import { useState } from 'react';
import { agentSeries, buildSpendDistribution, buildSpendSeries, DASHBOARD_PERIODS, filterByPeriod, periodOf, type PeriodKey } from './spend';
import type { DashboardTask } from './tasks';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { SpendByAgentChart, SpendDistributionChart, SpendOverTimeChart } from './DashboardCharts';
import { CostProjections } from './DashboardProjections';

export function ChartsTab({ tasks }: { tasks: DashboardTask[] }) {
  const agents = useAppStore((s) => s.agents);
  const [periodKey, setPeriodKey] = useState<PeriodKey>('weekly');
  const period = periodOf(periodKey);
  const points = buildSpendSeries(filterByPeriod(tasks, period, Date.now()), period);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div role="radiogroup" style={{ display: 'flex', gap: 8 }}>
        {DASHBOARD_PERIODS.map((p) => (
          <button
            key={p.key}
            type="button"
            role="radio"
            aria-checked={p.key === periodKey}
            onClick={() => setPeriodKey(p.key)}
            style={{
              fontFamily: FONTS.body,
              fontSize: 13,
              padding: '6px 14px',
              borderRadius: 4,
              cursor: 'pointer',
              border: `1px solid ${PALETTE.bark}`,
              background: p.key === periodKey ? PALETTE.forest : PALETTE.parchment,
              color: p.key === periodKey ? PALETTE.cream : PALETTE.ink,
              fontWeight: p.key === periodKey ? 600 : 400,
            }}
          >
            {p.label}
          </button>
        ))}
      </div>
      <SpendOverTimeChart points={points} />
      <div style={{ display: 'flex', gap: 16 }}>
        <SpendByAgentChart points={points} series={agentSeries(agents)} />
        <SpendDistributionChart spend={buildSpendDistribution(tasks)} />
      </div>
      <CostProjections tasks={tasks} />
    </div>
  );
}
