// The Charts tab: the spend charts over a chosen period and the cost projections. Its own
// module, so the chart library loads with the dashboard.

import { useState } from 'react';
import { agentSeries, buildSpendDistribution, buildSpendSeries, DASHBOARD_PERIODS, filterByPeriod, periodOf, type PeriodKey } from './spend';
import type { DashboardTask } from './tasks';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { SpendByAgentChart, SpendDistributionChart, SpendOverTimeChart } from './DashboardCharts';
import { CostProjections } from './DashboardProjections';
import { ChoiceRow } from './DashboardParts';

const PERIOD_FACE = { padding: '6px 14px', fontWeight: 400 };
const CHOSEN_PERIOD = { fontWeight: 600 };

export function ChartsTab({ tasks }: { tasks: DashboardTask[] }) {
  const agents = useAppStore((s) => s.agents);
  const [periodKey, setPeriodKey] = useState<PeriodKey>('weekly');
  const period = periodOf(periodKey);
  const points = buildSpendSeries(filterByPeriod(tasks, period, Date.now()), period);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <ChoiceRow kind="radio" choices={DASHBOARD_PERIODS} chosen={periodKey} onChoose={setPeriodKey} fill={PALETTE.forest} face={PERIOD_FACE} chosenFace={CHOSEN_PERIOD} />
      <SpendOverTimeChart points={points} />
      <div style={{ display: 'flex', gap: 16 }}>
        <SpendByAgentChart points={points} series={agentSeries(agents)} />
        <SpendDistributionChart spend={buildSpendDistribution(tasks)} />
      </div>
      <CostProjections tasks={tasks} />
    </div>
  );
}
