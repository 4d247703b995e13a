import { useState } from 'react';
import { vaultUnlock } from '../../host/commands';
import { UNLOCK_FAILED } from './forms';
import { PassphraseField } from '../../kit';
import { useVaultRequest, VaultPanel } from './VaultPanel';

export function VaultUnlock({ onUnlocked }: { onUnlocked: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const { error, busy, run } = useVaultRequest();

  // The host's reason (wrong passphrase, missing or damaged file) is not shown here.
  const submit = () =>
    run(async () => {
      await vaultUnlock(passphrase);
      setPassphrase('');
      onUnlocked();
    }, () => UNLOCK_FAILED);

  return (
    <VaultPanel heading="Unlock Vault" error={error} busy={busy} action="Unlock" busyAction="Unlocking..." onSubmit={() => void submit()}>
      <PassphraseField placeholder="Enter your passphrase" value={passphrase} onChange={setPassphrase} onEnter={() => !busy && void submit()} />
    </VaultPanel>
  );
}
