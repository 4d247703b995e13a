// Desktop notifications through the shell, once the user has granted them.

import { hostMode } from './bridge';
import { sanitiseText } from './sanitise';
import { isNotificationPermissionGranted, notify, requestNotificationPermission } from './shell';

let permitted = false;

export const initNotifications = async (): Promise<void> => {
  if (!hostMode) {
    console.info('Notifications unavailable (web mode)');
    return;
  }
  try {
    permitted = (await isNotificationPermissionGranted()) === true;
    if (!permitted) permitted = (await requestNotificationPermission()) === 'granted';
  } catch {
    permitted = false;
    console.info('Notifications unavailable (web mode)');
  }
};

export const sendDesktopNotification = async (title: string, body: string): Promise<void> => {
  if (!permitted) return;
  try {
    await notify(sanitiseText(title), sanitiseText(body));
  } catch {
    // A lost notification is not worth bothering the user about.
  }
};
