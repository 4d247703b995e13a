// The Dashboard page: the office's figures, computed from the store's agents whenever they
// change. Its tab, period and menu start afresh each time the page is opened.

import { lazy, Suspense, useMemo, useState } from 'react';
import { DASHBOARD_TABS, kpiTiles, type DashboardTabKey, type KpiTileData } from './page';
import { computeTotals, dashboardTasks } from './tasks';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { Card, Text } from '../../kit';
import { AgentPerformance } from './DashboardAgentPerformance';
import { ExportMenu } from './DashboardExportMenu';
import { TaskBoard } from './DashboardTaskBoard';
import { ChoiceRow, DashboardHeading, dashboardDisplay } from './DashboardParts';

// The charts and their library are loaded when the dashboard is first shown, not at start.
const ChartsTab = lazy(() => import('./DashboardChartsTab').then((m) => ({ default: m.ChartsTab })));

const TAB_FACE = { fontFamily: FONTS.display, fontSize: 8, fontWeight: 'normal', padding: '8px 12px' } as const;
const CHOSEN_TAB = { border: `1px solid ${PALETTE.ink}` };
const KPI_VALUE = { ...dashboardDisplay(14), lineHeight: 1.6 };

export function DashboardPage() {
  const agents = useAppStore((s) => s.agents);
  const tasks = useMemo(() => dashboardTasks(agents), [agents]);
  const [tab, setTab] = useState<DashboardTabKey>('charts');
  return (
    <div data-dashboard="page" style={{ height: '100%', overflowY: 'auto', background: PALETTE.cream, padding: 24, boxSizing: 'border-box', color: PALETTE.ink }}>
      <header style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 20 }}>
        <DashboardHeading level={1} size={14} flush>
          CEO DASHBOARD
        </DashboardHeading>
        <ExportMenu />
      </header>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, minmax(0, 1fr))', gap: 12, marginBottom: 20 }}>
        {kpiTiles(computeTotals(tasks)).map((t) => (
          <KpiTile key={t.label} {...t} />
        ))}
      </div>
      <ChoiceRow kind="tab" choices={DASHBOARD_TABS} chosen={tab} onChoose={setTab} fill={PALETTE.ink} face={TAB_FACE} chosenFace={CHOSEN_TAB} style={{ marginBottom: 16 }} />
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
    <Card data-dashboard="kpi" edge={PALETTE.bark} padding={16}>
      <div data-dashboard="kpi-value" style={KPI_VALUE}>
        {value}
      </div>
      <Text as="div" data-dashboard="kpi-label" size={12} colour={PALETTE.inkSoft}>
        {label}
      </Text>
    </Card>
  );
}
