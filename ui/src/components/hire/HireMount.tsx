// A stand-in mount for the hire screens until the app shell places them: the Hire page, and
// the command-line hire opened at start (as on a first launch) and from the Settings page.

import { useEffect, useState } from 'react';
import type { CliHireMode } from '../../hire/cliHire';
import { detectCliAgents } from '../../host/commands';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { STORAGE_KEYS } from '../../host/storageKeys';
import { useAppStore } from '../../store/appStore';
import { button } from '../ui';
import { PALETTE } from '../../theme';
import { CliHireModal } from './CliHireModal';
import { HirePage } from './HirePage';

export function HireMount() {
  const page = useAppStore((s) => s.currentPage);
  const [cli, setCli] = useState<{ open: boolean; mode: CliHireMode; agents: DetectedCLIAgent[] }>({
    open: false,
    mode: 'first_launch',
    agents: [],
  });

  useEffect(() => {
    void detectCliAgents().then((agents) => {
      if (!Array.isArray(agents) || localStorage.getItem(STORAGE_KEYS.firstHireDismissed) === 'true') return;
      if (useAppStore.getState().agents.size === 0) setCli({ open: true, mode: 'first_launch', agents });
    });
  }, []);

  const openFromSettings = async () => {
    let agents = cli.agents;
    try {
      agents = await detectCliAgents();
    } catch {
      // The previous list is offered instead.
    }
    setCli({ open: true, mode: 'settings', agents });
  };

  return (
    <>
      {page === 'Hire' && <HirePage />}
      {page === 'Settings' && (
        <button type="button" style={{ ...button(PALETTE.forest), margin: 24 }} onClick={() => void openFromSettings()}>
          Hire a New Agent
        </button>
      )}
      <CliHireModal
        open={cli.open}
        mode={cli.mode}
        detectedAgents={cli.agents}
        onClose={() => setCli((c) => ({ ...c, open: false, mode: 'first_launch' }))}
      />
    </>
  );
}
