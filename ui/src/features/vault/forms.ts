// Checks and texts of the vault forms. Lengths are UTF-16 code units, as the page counts them.

export const MIN_PASSPHRASE_LENGTH = 8;

export const UNLOCK_FAILED = 'Invalid passphrase. Try again.';

// The host's refusal of work that needs a provider key while the vault is closed.
export const isVaultLocked = (error: string): boolean => error.startsWith('Vault is locked');

// The first reason the new-vault form cannot be sent, or null.
export const vaultSetupError = (passphrase: string, confirmation: string): string | null => {
  if (passphrase.length < MIN_PASSPHRASE_LENGTH) return 'Passphrase must be at least 8 characters.';
  if (confirmation !== passphrase) return 'Passphrases do not match.';
  return null;
};

// The key is checked before the label; both are sent as typed once they pass.
export const keyFormError = (keyValue: string, label: string): string | null => {
  if (keyValue.trim() === '') return 'API key is required.';
  if (label.trim() === '') return 'Label is required.';
  return null;
};

const ADDED_AT_FORMAT = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });

// A stored key's date as "5 Mar 2026" in local time; a text that is no date stays as it is.
export const formatAddedAt = (text: string): string => {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : ADDED_AT_FORMAT.format(d);
};
