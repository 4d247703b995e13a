// The launch steps, started in order without waiting for one another. The returned promise
// settles when the hydration has finished; the checks that follow it wait on that.

import { initAgentBridge } from './bridge/agentBridge';
import { loadDefaultModel, loadOfficeLayout } from './host/commands';
import { hydrateFromDatabase } from './host/hydration';
import { initNotifications } from './host/notifications';
import { seedWebDemoData } from './host/webDemo';
import { acceptStoredLayout } from './office/geom/layout';
import { useAppStore } from './store/appStore';

export const launch = (): Promise<void> => {
  seedWebDemoData();
  void initAgentBridge();
  void initNotifications();
  const hydrated = hydrateFromDatabase();
  // Failures of these two loads are left to reach the page's error reporting.
  void loadOfficeLayout().then((text) => {
    const layout = acceptStoredLayout(text);
    if (layout) useAppStore.getState().setMapmakerLayout(layout);
  });
  void loadDefaultModel().then((model) => {
    if (model) useAppStore.getState().setDefaultModel(model);
  });
  return hydrated;
};
