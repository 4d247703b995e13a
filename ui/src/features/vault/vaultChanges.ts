// Word that the vault was opened, locked or had its keys changed on this page, or replaced by a
// restore. A model picker shown beside the key list (Settings) follows it; without it, its notice
// kept telling the user to unlock the vault they had just unlocked, and its test stayed disabled.
// The key list follows a restore, which closes the vault.

// `from` is whoever made the change, so that it can tell its own word from others'.
type Listener = (from: unknown) => void;

const listeners = new Set<Listener>();

export const announceVaultChange = (from: unknown = null): void => {
  for (const listener of [...listeners]) listener(from);
};

// Returns the function that stops listening.
export const onVaultChange = (listener: Listener): (() => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};
