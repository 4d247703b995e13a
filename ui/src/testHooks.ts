// Browser tests set window.__QUISKON_TEST_HOOKS__ to an object before the page loads; only
// then does the page hand them its store. Without it nothing is exposed.

import { useAppStore } from './store/appStore';

declare global {
  interface Window {
    __QUISKON_TEST_HOOKS__?: { store?: typeof useAppStore };
  }
}

export const installTestHooks = (): void => {
  const hooks = window.__QUISKON_TEST_HOOKS__;
  if (typeof hooks === 'object' && hooks !== null) hooks.store = useAppStore;
};
