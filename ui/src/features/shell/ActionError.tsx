// The failure of something the user just did, shown where they did it. A locked vault comes
// with its unlock form, so the user can open it right there and try again.

import { useEffect, useState } from 'react';
import { vaultExists } from '../../host/commands';
import { isVaultLocked } from '../vault/forms';
import { Notice } from '../../kit';
import { VaultSetup } from '../vault/VaultSetup';
import { VaultUnlock } from '../vault/VaultUnlock';

export function ActionError({ error, onResolved }: { error: string | null; onResolved: () => void }) {
  if (error === null) return null;
  return (
    <div data-action-error style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <Notice>{error}</Notice>
      {isVaultLocked(error) && <OpenVault onOpened={onResolved} />}
    </div>
  );
}

// The host answers "Vault is locked" also while there is no vault at all; an unlock form then
// took every passphrase as a wrong one, so the vault is made here instead. A failed question
// counts as a vault that exists.
function OpenVault({ onOpened }: { onOpened: () => void }) {
  const [exists, setExists] = useState<boolean | null>(null);
  useEffect(() => {
    let shown = true;
    vaultExists().then(
      (e) => shown && setExists(e),
      () => shown && setExists(true),
    );
    return () => {
      shown = false;
    };
  }, []);
  if (exists === null) return null;
  return exists ? <VaultUnlock onUnlocked={onOpened} /> : <VaultSetup onCreated={onOpened} />;
}
