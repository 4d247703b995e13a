import { useState } from 'react';
import { vaultSetPassphrase } from '../../host/commands';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { vaultSetupError } from './forms';
import { bodyText, button, errorLine, fieldLabel, textInput } from '../../kit';
import { VaultPanel } from './VaultPanel';

export function VaultSetup({ onCreated }: { onCreated: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setError(null);
    const refused = vaultSetupError(passphrase, confirmation);
    if (refused) return setError(refused);
    setBusy(true);
    try {
      await vaultSetPassphrase(passphrase);
      setPassphrase('');
      setConfirmation('');
      onCreated();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <VaultPanel heading="Set Up Your Vault">
      <p style={bodyText(13, PALETTE.inkSoft)}>Your API keys will be encrypted on your device. QuiskOn cannot recover them.</p>
      <label>
        <span style={fieldLabel}>Passphrase</span>
        <input
          type="password"
          style={textInput}
          placeholder="Enter a strong passphrase"
          value={passphrase}
          onChange={(e) => setPassphrase(e.target.value)}
        />
      </label>
      <label>
        <span style={fieldLabel}>Confirm</span>
        <input
          type="password"
          style={textInput}
          placeholder="Confirm passphrase"
          value={confirmation}
          onChange={(e) => setConfirmation(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !busy && void submit()}
        />
      </label>
      <p style={errorLine}>Remember this passphrase. There is no recovery option.</p>
      {error && (
        <p role="alert" style={errorLine}>
          {error}
        </p>
      )}
      <button type="button" style={button(PALETTE.forest, PALETTE.cream, busy)} disabled={busy} onClick={() => void submit()}>
        {busy ? 'Creating...' : 'Create Vault'}
      </button>
    </VaultPanel>
  );
}
