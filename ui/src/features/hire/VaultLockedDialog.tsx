// Asks for the vault passphrase before a custom hire, or offers a local model instead.

import { useState } from 'react';
import { vaultUnlock } from '../../host/commands';
import { PALETTE } from '../../theme';
import { bodyText, button, displayHeading, overlay, textInput } from '../../kit';

export interface VaultLockedDialogProps {
  onUnlocked: () => void;
  onUseOllama: () => void;
  onCancel: () => void;
}

export function VaultLockedDialog({ onUnlocked, onUseOllama, onCancel }: VaultLockedDialogProps) {
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const blocked = busy || passphrase.trim() === '';

  const submit = async () => {
    if (passphrase.trim() === '') return;
    setError('');
    setBusy(true);
    try {
      await vaultUnlock(passphrase);
      setPassphrase('');
      onUnlocked();
    } catch {
      // The host's reason is not shown: every failure reads as a wrong passphrase.
      setError('Invalid passphrase. Try again.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-vault-locked-dialog style={overlay('rgba(44, 36, 22, 0.5)')}>
      <div
        role="dialog"
        aria-label="Vault locked"
        style={{
          background: PALETTE.cream,
          border: `2px solid ${PALETTE.bark}`,
          borderRadius: 8,
          padding: 24,
          width: '100%',
          maxWidth: 420,
          boxSizing: 'border-box',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
        }}
      >
        <h2 style={displayHeading(12)}>VAULT LOCKED</h2>
        <p style={bodyText(14)}>Unlock your API key vault to use cloud providers, or use Ollama for local models.</p>
        <label>
          <span style={{ ...bodyText(13), fontWeight: 600, display: 'block', marginBottom: 4 }}>Passphrase</span>
          <input
            type="password"
            placeholder="Enter your vault passphrase"
            style={{ ...textInput, ...(error ? { border: `1px solid ${PALETTE.brick}` } : {}) }}
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void submit();
            }}
          />
        </label>
        {error && <p style={bodyText(13, PALETTE.brick)}>{error}</p>}
        <button
          type="button"
          disabled={blocked}
          style={button(blocked ? PALETTE.wood : PALETTE.forest, PALETTE.cream, blocked)}
          onClick={() => void submit()}
        >
          {busy ? 'Unlocking...' : 'Unlock & Continue'}
        </button>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ flex: 1, height: 1, background: PALETTE.wood }} />
          <span style={bodyText(12, PALETTE.inkSoft)}>or</span>
          <span style={{ flex: 1, height: 1, background: PALETTE.wood }} />
        </div>
        <button type="button" style={button(PALETTE.sky)} onClick={onUseOllama}>
          Use Ollama instead
        </button>
        <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
