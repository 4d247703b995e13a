// The shell's own services (dialogs, notifications, text files, window title). Their
// command names live here only, so they can be matched with the host in one place.

import { invoke } from './bridge';

export const SHELL_COMMANDS = {
  openDialog: 'shell.open_dialog',
  saveDialog: 'shell.save_dialog',
  ask: 'shell.ask',
  confirm: 'shell.confirm',
  message: 'shell.message',
  notificationPermission: 'shell.notification_permission',
  requestNotificationPermission: 'shell.request_notification_permission',
  notify: 'shell.notify',
  writeTextFile: 'shell.write_text_file',
  setTitle: 'shell.set_title',
} as const;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
}

export type NotificationPermission = 'granted' | 'denied' | 'default';

// The chosen path(s), or null when the user cancelled.
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>(SHELL_COMMANDS.openDialog, { ...options });

export const saveDialog = (options: SaveDialogOptions = {}) => invoke<string | null>(SHELL_COMMANDS.saveDialog, { ...options });

export const ask = (message: string, options: MessageDialogOptions = {}) =>
  invoke<boolean>(SHELL_COMMANDS.ask, { message, ...options });

export const confirm = (message: string, options: MessageDialogOptions = {}) =>
  invoke<boolean>(SHELL_COMMANDS.confirm, { message, ...options });

export const message = (text: string, options: MessageDialogOptions = {}) =>
  invoke<null>(SHELL_COMMANDS.message, { message: text, ...options });

export const isNotificationPermissionGranted = () => invoke<boolean>(SHELL_COMMANDS.notificationPermission);

export const requestNotificationPermission = () =>
  invoke<NotificationPermission>(SHELL_COMMANDS.requestNotificationPermission);

export const notify = (title: string, body: string) => invoke<null>(SHELL_COMMANDS.notify, { title, body });

// The host writes only to a path that a save dialog of this run returned.
export const writeTextFile = (path: string, contents: string) =>
  invoke<null>(SHELL_COMMANDS.writeTextFile, { path, contents });

export const setTitle = (title: string) => invoke<null>(SHELL_COMMANDS.setTitle, { title });
