import { useState } from 'react';
import { vaultUnlock } from '../../host/commands';
import { PALETTE } from '../../theme';
import { UNLOCK_FAILED } from './forms';
import { button, errorLine, fieldLabel, textInput } from '../../kit';
import { VaultPanel } from './VaultPanel';

export function VaultUnlock({ onUnlocked }: { onUnlocked: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      await vaultUnlock(passphrase);
      setPassphrase('');
      onUnlocked();
    } catch {
      // The host's reason (wrong passphrase, missing or damaged file) is not shown here.
      setError(UNLOCK_FAILED);
    } finally {
      setBusy(false);
    }
  };

  return (
    <VaultPanel heading="Unlock Vault">
      <label>
        <span style={fieldLabel}>Passphrase</span>
        <input
          type="password"
          style={textInput}
          placeholder="Enter your passphrase"
          value={passphrase}
          onChange={(e) => setPassphrase(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !busy && void submit()}
        />
      </label>
      {error && (
        <p role="alert" style={errorLine}>
          {error}
        </p>
      )}
      <button type="button" style={button(PALETTE.forest, PALETTE.cream, busy)} disabled={busy} onClick={() => void submit()}>
        {busy ? 'Unlocking...' : 'Unlock'}
      </button>
    </VaultPanel>
  );
}
