// Texts and checks shared by the backup screens of Settings and the onboarding restore.

import type { DialogFilter } from '../../host/shell';
import { MIN_PASSPHRASE_LENGTH } from '../vault/forms';

export const BACKUP_FILTER: DialogFilter = { name: 'QuiskOn Backup', extensions: ['quiskon-backup'] };
export const DEFAULT_BACKUP_NAME = 'quiskon-backup.quiskon-backup';
export const NOT_A_BACKUP = 'Not a valid QuiskOn backup file';

// What a failed restore shows: a wrong passphrase and a damaged file read alike.
export const restoreErrorText = (error: string): string =>
  error.includes('Incorrect passphrase') || error.includes('corrupted') ? 'Incorrect passphrase' : error;

export const exportPassphraseError = (passphrase: string, confirmation: string): string | null => {
  if (passphrase.length < MIN_PASSPHRASE_LENGTH) return 'Passphrase must be at least 8 characters';
  if (confirmation !== passphrase) return 'Passphrases do not match';
  return null;
};

export type PassphraseStrength = 'Too short' | 'Okay' | 'Strong';

export const passphraseStrength = (passphrase: string): PassphraseStrength =>
  passphrase.length < MIN_PASSPHRASE_LENGTH ? 'Too short' : passphrase.length < 12 ? 'Okay' : 'Strong';

// The part after the last "/" or "\", or "backup" when that is empty.
export const backupFileName = (path: string): string => path.split(/[/\\]/).pop() || 'backup';

// An open dialog answers one path, a list of them, or null when cancelled.
export const chosenPath = (answer: string | string[] | null): string | null =>
  Array.isArray(answer) ? (answer[0] ?? null) : answer;
