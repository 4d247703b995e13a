// The root view: runs the launch, gates onboarding, lays out the window and switches pages.

import { type CSSProperties, useEffect, useReducer, useRef, useState } from 'react';
import { detectCliAgents, installUpdate } from '../../host/commands';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { launch } from './launch';
import { firstHireOffer, onboardingWanted } from './gate';
import { INITIAL_UPDATE_VIEW, updateReducer } from './update';
import { listenForUpdates } from './updateEvents';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import type { AppPage } from '../../types';
import { OnboardingWizard } from '../onboarding/OnboardingWizard';
import { SettingsPage } from '../settings/SettingsPage';
import { ErrorBoundary } from './ErrorBoundary';
import { UpdateBanner } from './UpdateBanner';
import { DashboardPage } from '../dashboard/DashboardPage';
import type { CliHireMode } from '../hire/cliHire';
import { CliHireModal } from '../hire/CliHireModal';
import { HirePage } from '../hire/HirePage';
import { OfficeRenderer } from '../office/OfficeRenderer';
import { RightPanel } from '../office/RightPanel';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

// The window's background under every page, also while the launch runs.
const WINDOW: CSSProperties = { width: '100%', height: '100%', background: PALETTE.cream };
// A row that takes the height left to it.
const FILL_ROW: CSSProperties = { flex: 1, minHeight: 0, display: 'flex' };

export function AppShell() {
  const [ready, setReady] = useState(false);
  const [showOnboarding, setShowOnboarding] = useState(false);
  const [update, dispatchUpdate] = useReducer(updateReducer, INITIAL_UPDATE_VIEW);
  const [hireDialogOpen, setHireDialogOpen] = useState(false);
  const [hireDialogMode, setHireDialogMode] = useState<CliHireMode>('first_launch');
  const [detectedAgents, setDetectedAgents] = useState<DetectedCLIAgent[]>([]);
  // The first-launch offer, kept until the onboarding has gone.
  const [offer, setOffer] = useState<DetectedCLIAgent[] | null>(null);
  const currentPage = useAppStore((s) => s.currentPage);
  const setCurrentPage = useAppStore((s) => s.setCurrentPage);
  // The office, once shown, is kept (hidden) while other pages are shown: building its
  // renderer and textures at every visit would cost a moment each time, and memory that a
  // lazily collecting browser gives back late.
  const [officeBuilt, setOfficeBuilt] = useState(false);
  if (currentPage === 'Office' && !officeBuilt) setOfficeBuilt(true);

  // Once per page, also when a development build mounts the shell twice.
  const launched = useRef(false);
  useEffect(() => {
    if (launched.current) return;
    launched.current = true;
    const hydrated = launch();
    // The update listeners come last of the launch steps.
    void listenForUpdates(dispatchUpdate);
    void hydrated.then(() => {
      void onboardingWanted().then((wanted) => {
        setShowOnboarding(wanted);
        setReady(true);
      });
      void firstHireOffer().then(setOffer);
    });
  }, []);

  // Opened once the onboarding has gone, and only if the office is still empty then: an agent
  // the onboarding hired, or an office it restored, makes this no first launch.
  useEffect(() => {
    if (!offer || !ready || showOnboarding) return;
    setOffer(null);
    if (useAppStore.getState().agents.size > 0) return;
    setDetectedAgents(offer);
    setHireDialogMode('first_launch');
    setHireDialogOpen(true);
  }, [offer, ready, showOnboarding]);

  const updateNow = async () => {
    dispatchUpdate({ type: 'install-start' });
    try {
      await installUpdate();
    } catch (e) {
      console.error('Update failed:', e);
      dispatchUpdate({ type: 'install-failed', error: errorText(e) });
    }
  };

  const openHireFromSettings = async () => {
    try {
      setDetectedAgents(await detectCliAgents());
    } catch {
      // The list of the last detection is offered instead.
    }
    setHireDialogMode('settings');
    setHireDialogOpen(true);
  };

  const closeHireDialog = () => {
    setHireDialogOpen(false);
    setHireDialogMode('first_launch');
  };

  if (!ready) return <div data-shell="blank" style={WINDOW} />;

  if (showOnboarding)
    return (
      <OnboardingWizard
        onComplete={() => {
          setShowOnboarding(false);
          setCurrentPage('Office');
        }}
      />
    );

  return (
    <div
      data-shell="main"
      style={{ ...WINDOW, display: 'flex', flexDirection: 'column', overflow: 'hidden' }}
    >
      {update.bannerVisible && update.info && (
        <UpdateBanner
          info={update.info}
          state={update.state}
          progress={update.progress}
          failure={update.failure}
          installsItself={update.installsItself}
          onUpdateNow={() => void updateNow()}
          onDismiss={() => dispatchUpdate({ type: 'dismiss' })}
        />
      )}
      <TopBar />
      <div style={FILL_ROW}>
        <Sidebar />
        <main
          data-page-area={currentPage}
          style={{ flex: 1, minWidth: 0, background: PALETTE.cream, overflow: 'hidden', display: 'flex', flexDirection: 'column' }}
        >
          {officeBuilt && (
            <ErrorBoundary>
              <OfficePage shown={currentPage === 'Office'} />
            </ErrorBoundary>
          )}
          {currentPage !== 'Office' && (
            <ErrorBoundary>
              <CurrentPage page={currentPage} onOpenHireModal={() => void openHireFromSettings()} />
            </ErrorBoundary>
          )}
        </main>
      </div>
      <CliHireModal open={hireDialogOpen} mode={hireDialogMode} detectedAgents={detectedAgents} onClose={closeHireDialog} />
    </div>
  );
}

interface CurrentPageProps {
  page: AppPage;
  onOpenHireModal: () => void;
}

function CurrentPage({ page, onOpenHireModal }: CurrentPageProps) {
  switch (page) {
    case 'Settings':
      return <SettingsPage onOpenHireModal={onOpenHireModal} />;
    case 'Hire':
      return <HirePage />;
    case 'Dashboard':
      return <DashboardPage />;
    default:
      return null; // the office is kept apart (OfficePage)
  }
}

function OfficePage({ shown }: { shown: boolean }) {
  return (
    <div data-office-page={shown ? '' : undefined} style={{ ...FILL_ROW, display: shown ? 'flex' : 'none' }}>
      <div style={{ flex: 1, minWidth: 0, overflow: 'hidden', position: 'relative' }}>
        <OfficeRenderer shown={shown} />
      </div>
      {shown && <RightPanel />}
    </div>
  );
}

export { AppShell as App };
