// Word that the vault was opened, locked or had its keys changed on this page. A model picker
// shown beside the key list (Settings) follows it; without it, its notice kept telling the user
// to unlock the vault they had just unlocked, and its test stayed disabled.

type Listener = () => void;

const listeners = new Set<Listener>();

export const announceVaultChange = (): void => {
  for (const listener of [...listeners]) listener();
};

// Returns the function that stops listening.
export const onVaultChange = (listener: Listener): (() => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};
