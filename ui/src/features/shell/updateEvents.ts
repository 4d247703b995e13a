// The host's update events, turned into banner actions. Host mode only; the listeners stay
// for the life of the page.

import { hostMode, listen } from '../../host/bridge';
import { canInstallUpdate, getUpdateNotice } from '../../host/commands';
import { readUpdateInfo, type UpdateAction } from './update';

// The host sends its notice once, shortly after start, to whoever listens by then; a page that
// subscribes later asks for the notice the host kept. Where the install is not the program's to
// replace, that is known before any notice shows. Resolves once all of it has been done.
export const listenForUpdates = async (dispatch: (action: UpdateAction) => void): Promise<void> => {
  if (!hostMode) return;
  try {
    // Only a clear no takes the download away.
    dispatch({ type: 'install-place', installsItself: (await canInstallUpdate()) !== false });
  } catch (e) {
    // The host refuses the install itself where it cannot make it; the banner only offers it.
    console.error('Update install place unknown:', e);
  }
  const offer = (payload: unknown) => {
    const info = readUpdateInfo(payload);
    if (info) dispatch({ type: 'available', info });
  };
  void listen('update-progress', (e) => {
    if (typeof e.payload === 'number') dispatch({ type: 'progress', value: e.payload });
  });
  void listen('update-installing', () => dispatch({ type: 'installing' }));
  try {
    await listen('update-available', (e) => offer(e.payload));
    offer(await getUpdateNotice());
  } catch (e) {
    console.error('Update notice unavailable:', e);
  }
};
