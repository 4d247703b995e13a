import { useState } from 'react';
import { vaultSetPassphrase } from '../../host/commands';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { vaultSetupError } from './forms';
import { Text } from '../../kit';
import { PassphraseField } from '../../kit';
import { useVaultRequest, VaultPanel } from './VaultPanel';

export function VaultSetup({ onCreated }: { onCreated: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const { error, setError, busy, run } = useVaultRequest();

  const submit = async () => {
    const refused = vaultSetupError(passphrase, confirmation);
    if (refused) return setError(refused);
    await run(async () => {
      await vaultSetPassphrase(passphrase);
      setPassphrase('');
      setConfirmation('');
      onCreated();
    }, errorText);
  };

  return (
    <VaultPanel heading="Set Up Your Vault" error={error} busy={busy} action="Create Vault" busyAction="Creating..." onSubmit={() => void submit()}>
      <Text size={13} colour={PALETTE.inkSoft}>
        Your API keys will be encrypted on your device. QuiskOn cannot recover them.
      </Text>
      <PassphraseField placeholder="Enter a strong passphrase" value={passphrase} onChange={setPassphrase} />
      <PassphraseField
        label="Confirm"
        placeholder="Confirm passphrase"
        value={confirmation}
        onChange={setConfirmation}
        onEnter={() => !busy && void submit()}
      />
      <Text size={13} colour={PALETTE.brick}>
        Remember this passphrase. There is no recovery option.
      </Text>
    </VaultPanel>
  );
}
