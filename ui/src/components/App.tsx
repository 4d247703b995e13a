// The root view. Screens mount here as they are built; until then it renders nothing.

// ui-panel mount, to be reconciled with the shell's layout: the top bar above, the sidebar
// at the left and the right panel at the right of the page area.
import { RightPanel } from './RightPanel';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
// ui-dash mount, to be reconciled with the shell's page switch.
import { useAppStore } from '../store/appStore';
import { DashboardPage } from './DashboardPage';

export function App() {
  const page = useAppStore((s) => s.currentPage); // ui-dash mount
  return (
    <div data-mount="ui-panel" style={{ width: '100%', height: '100%', display: 'flex', flexDirection: 'column' }}>
      <TopBar />
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <Sidebar />
        <main style={{ flex: 1, minWidth: 0 }}>{page === 'Dashboard' && <DashboardPage /> /* ui-dash mount */}</main>
        <RightPanel />
      </div>
    </div>
  );
}
