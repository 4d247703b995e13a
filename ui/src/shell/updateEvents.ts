// The host's update events, turned into banner actions. Host mode only; the listeners stay
// for the life of the page.

import { hostMode, listen } from '../host/bridge';
import { readUpdateInfo, type UpdateAction } from './update';

export const listenForUpdates = (dispatch: (action: UpdateAction) => void): void => {
  if (!hostMode) return;
  void listen('update-available', (e) => {
    const info = readUpdateInfo(e.payload);
    if (info) dispatch({ type: 'available', info });
  });
  void listen('update-progress', (e) => {
    if (typeof e.payload === 'number') dispatch({ type: 'progress', value: e.payload });
  });
  void listen('update-installing', () => dispatch({ type: 'installing' }));
};
