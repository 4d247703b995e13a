// The Dashboard page: the office's figures, computed from the store's agents whenever they
// change. Its tab, period and menu start afresh each time the page is opened.

import { useMemo, useState } from 'react';
import { DASHBOARD_TABS, kpiTiles, type DashboardTabKey, type KpiTileData } from '../dashboard/page';
import { agentSeries, buildSpendDistribution, buildSpendSeries, DASHBOARD_PERIODS, filterByPeriod, periodOf, type PeriodKey } from '../dashboard/spend';
import { computeTotals, dashboardTasks, type DashboardTask } from '../dashboard/tasks';
import { useAppStore } from '../store/appStore';
import { FONTS, PALETTE } from '../theme';
import { AgentPerformance } from './DashboardAgentPerformance';
import { SpendByAgentChart, SpendDistributionChart, SpendOverTimeChart } from './DashboardCharts';
import { ExportMenu } from './DashboardExportMenu';
import { CostProjections } from './DashboardProjections';
import { TaskBoard } from './DashboardTaskBoard';

export function DashboardPage() {
  const agents = useAppStore((s) => s.agents);
  const tasks = useMemo(() => dashboardTasks(agents), [agents]);
  const [tab, setTab] = useState<DashboardTabKey>('charts');
  return (
    <div data-dashboard="page" style={{ height: '100%', overflowY: 'auto', background: PALETTE.cream, padding: 24, boxSizing: 'border-box', color: PALETTE.ink }}>
      <header style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 20 }}>
        <h1 style={{ fontFamily: FONTS.display, fontSize: 14, fontWeight: 'normal', margin: 0 }}>CEO DASHBOARD</h1>
        <ExportMenu />
      </header>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, minmax(0, 1fr))', gap: 12, marginBottom: 20 }}>
        {kpiTiles(computeTotals(tasks)).map((t) => (
          <KpiTile key={t.label} {...t} />
        ))}
      </div>
      <div role="tablist" style={{ display: 'flex', gap: 8, marginBottom: 16 }}>
        {DASHBOARD_TABS.map((t) => (
          <button
            key={t.key}
            type="button"
            role="tab"
            aria-selected={t.key === tab}
            onClick={() => setTab(t.key)}
            style={{
              fontFamily: FONTS.display,
              fontSize: 8,
              padding: '8px 12px',
              borderRadius: 4,
              cursor: 'pointer',
              background: t.key === tab ? PALETTE.ink : PALETTE.parchment,
              color: t.key === tab ? PALETTE.cream : PALETTE.ink,
              border: t.key === tab ? `1px solid ${PALETTE.ink}` : `1px solid ${PALETTE.bark}`,
            }}
          >
            {t.label}
          </button>
        ))}
      </div>
      {tab === 'charts' && <ChartsTab tasks={tasks} />}
      {tab === 'agents' && <AgentPerformance />}
      {tab === 'tasks' && <TaskBoard />}
    </div>
  );
}

function KpiTile({ label, value }: KpiTileData) {
  return (
    <div data-dashboard="kpi" style={{ background: PALETTE.parchment, border: `1px solid ${PALETTE.bark}`, borderRadius: 8, padding: 16 }}>
      <div data-dashboard="kpi-value" style={{ fontFamily: FONTS.display, fontSize: 14, lineHeight: 1.6 }}>
        {value}
      </div>
      <div data-dashboard="kpi-label" style={{ fontFamily: FONTS.body, fontSize: 12, color: PALETTE.inkSoft }}>
        {label}
      </div>
    </div>
  );
}

function ChartsTab({ tasks }: { tasks: DashboardTask[] }) {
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
