// The failure of something the user just did, shown where they did it. A locked vault comes
// with its unlock form, so the user can open it right there and try again.

import { isVaultLocked } from '../vault/forms';
import { Notice } from '../../kit';
import { VaultUnlock } from '../vault/VaultUnlock';

export function ActionError({ error, onResolved }: { error: string | null; onResolved: () => void }) {
  if (error === null) return null;
  return (
    <div data-action-error style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <Notice>{error}</Notice>
      {isVaultLocked(error) && <VaultUnlock onUnlocked={onResolved} />}
    </div>
  );
}
