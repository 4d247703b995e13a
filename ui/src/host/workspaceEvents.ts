// The host's `workspace-file-changed` events, for the Tasks tab's work products. In web mode
// nothing arrives.

import { hostMode, listen } from './bridge';

// Starts listening at once and answers the function that stops it. Stopping before the
// subscription is in place ends that subscription as soon as it is.
export const listenWorkspaceFileChanged = (handler: (payload: unknown) => void): (() => void) => {
  if (!hostMode) return () => {};
  let stopped = false;
  let unlisten: (() => void) | undefined;
  listen('workspace-file-changed', (event) => {
    if (!stopped) handler(event.payload);
  }).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
    },
    (e: unknown) => console.debug('Workspace file events unavailable:', e),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
};
