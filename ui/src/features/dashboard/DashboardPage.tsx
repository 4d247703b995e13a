// The Dashboard page: the office's figures, computed from the store's agents whenever they
// change. Its tab, period and menu start afresh each time the page is opened.

import { lazy, Suspense, useMemo, useState } from 'react';
import { DASHBOARD_TABS, kpiTiles, type DashboardTabKey, type KpiTileData } from './page';
import { computeTotals, dashboardTasks } from './tasks';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { AgentPerformance } from './DashboardAgentPerformance';
import { ExportMenu } from './DashboardExportMenu';
import { TaskBoard } from './DashboardTaskBoard';

// The charts and their library are loaded when the dashboard is first shown, not at start.
const ChartsTab = lazy(() => import('./DashboardChartsTab').then((m) => ({ default: m.ChartsTab })));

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
      {tab === 'charts' && (
        <Suspense fallback={null}>
          <ChartsTab tasks={tasks} />
        </Suspense>
      )}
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
