// Asks for the vault passphrase before a custom hire, or offers a local model instead.

import { useState } from 'react';
import { vaultUnlock } from '../../host/commands';
import { PALETTE } from '../../theme';
import { Button, Dialog, Notice, PassphraseField, Text } from '../../kit';
import { useVaultRequest } from '../vault/VaultPanel';

export interface VaultLockedDialogProps {
  onUnlocked: () => void;
  // Without it the dialog only unlocks (a hire that needs the vault's key waits on it).
  onUseOllama?: () => void;
  onCancel: () => void;
}

const rule = { flex: 1, height: 1, background: PALETTE.wood } as const;

export function VaultLockedDialog({ onUnlocked, onUseOllama, onCancel }: VaultLockedDialogProps) {
  const [passphrase, setPassphrase] = useState('');
  const { error, busy, run } = useVaultRequest();
  const blocked = busy || passphrase.trim() === '';

  const submit = async () => {
    if (passphrase.trim() === '') return;
    // The host's reason is not shown: every failure reads as a wrong passphrase.
    await run(async () => {
      await vaultUnlock(passphrase);
      setPassphrase('');
      onUnlocked();
    }, () => 'Invalid passphrase. Try again.');
  };

  return (
    <Dialog
      data-vault-locked-dialog
      label="Vault locked"
      title="VAULT LOCKED"
      titleSize={12}
      width={420}
      surface={PALETTE.cream}
      padding={24}
      onDismiss={busy ? undefined : onCancel}
    >
      <Text>
        {onUseOllama ? 'Unlock your API key vault to use cloud providers, or use Ollama for local models.' : 'Unlock your API key vault to use cloud providers.'}
      </Text>
      <PassphraseField
        placeholder="Enter your vault passphrase"
        value={passphrase}
        onChange={setPassphrase}
        onEnter={() => void submit()}
        invalid={error !== null}
      />
      {error && <Notice kind="line">{error}</Notice>}
      <Button colour={blocked ? PALETTE.wood : PALETTE.forest} disabled={blocked} onClick={() => void submit()}>
        {busy ? 'Unlocking...' : 'Unlock & Continue'}
      </Button>
      {onUseOllama && (
        <>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={rule} />
            <Text as="span" size={12} colour={PALETTE.inkSoft}>
              or
            </Text>
            <span style={rule} />
          </div>
          <Button colour={PALETTE.sky} onClick={onUseOllama}>
            Use Ollama instead
          </Button>
        </>
      )}
      <Button variant="plain" onClick={onCancel}>
        Cancel
      </Button>
    </Dialog>
  );
}
