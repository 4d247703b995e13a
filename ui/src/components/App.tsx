// The root view. Screens mount here as they are built; until then it renders nothing.

// ui-panel mount, to be reconciled with the shell's layout: the top bar above, the sidebar
// at the left and the right panel at the right of the page area.
import { useAppStore } from '../store/appStore';
import { OfficeMapmaker } from './OfficeMapmaker';
import { OfficeRenderer } from './OfficeRenderer';
import { RightPanel } from './RightPanel';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
// ui-hire mount, to be reconciled with the shell's page switch and its command-line hire
// modal: the Hire page in the page area and the modal, through a stand-in.
import { HireMount } from './hire/HireMount';

// ui-office mount, to be reconciled with the shell's page switch: the Office page's scene,
// and the layout editor on the Settings page.
function PageArea() {
  const page = useAppStore((s) => s.currentPage);
  if (page === 'Office') return <OfficeRenderer />;
  if (page === 'Settings') return <OfficeMapmaker />;
  return null;
}

export function App() {
  return (
    <div data-mount="ui-panel" style={{ width: '100%', height: '100%', display: 'flex', flexDirection: 'column' }}>
      <TopBar />
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <Sidebar />
        <main style={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
          <HireMount />
          <PageArea />
        </main>
        <RightPanel />
      </div>
    </div>
  );
}
