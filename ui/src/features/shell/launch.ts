// The launch steps, started in order without waiting for one another. The returned promise
// settles when the hydration has finished; the checks that follow it wait on that.

import { initAgentBridge } from '../../bridge/agentBridge';
import { initRunnerExits, startRestoredRunners } from '../../bridge/cliRunners';
import { loadDefaultModel, loadOfficeLayout } from '../../host/commands';
import { hydrateFromDatabase } from '../../host/hydration';
import { initNotifications } from '../../host/notifications';
import { seedWebDemoData } from '../../host/webDemo';
import { acceptStoredLayout } from '../../office/geom/layout';
import { useAppStore } from '../../store/appStore';

// What the host keeps of the office: agents, tasks and totals, the layout, the default model.
// Settles when the agents are in the store. Failures of the two later loads are left to reach
// the page's error reporting.
export const loadStoredOffice = (): Promise<void> => {
  const layoutLoaded = loadOfficeLayout().then((text) => {
    const layout = acceptStoredLayout(text);
    if (layout) useAppStore.getState().setMapmakerLayout(layout);
  });
  void loadDefaultModel().then((model) => {
    if (model) useAppStore.getState().setDefaultModel(model);
  });
  // Restored agents take their desks in the saved layout, so the agents follow it; a failed
  // layout load still reaches the error reporting, as a rejection of its own.
  return layoutLoaded.then(hydrateFromDatabase, (e: unknown) => {
    void Promise.reject(e);
    return hydrateFromDatabase();
  });
};

export const launch = (): Promise<void> => {
  seedWebDemoData();
  const stored = loadStoredOffice();
  void initAgentBridge(stored);
  void initRunnerExits();
  void initNotifications();
  // The runners are started once the shifts are known; the launch does not wait for them.
  return stored.then(() => {
    void startRestoredRunners();
  });
};
