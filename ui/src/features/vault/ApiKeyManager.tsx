import { useEffect, useState } from 'react';
import {
  vaultDeleteKey,
  vaultExists,
  vaultIsUnlocked,
  vaultListProviders,
  vaultLock,
  vaultStoreKey,
} from '../../host/commands';
import type { ProviderInfo } from '../../host/hostTypes';
import { FONTS, PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { KEY_PROVIDER_CHOICES, keyPlaceholder, keyProviderName, OLLAMA } from './catalogue';
import { formatAddedAt, keyFormError } from './forms';
import { bodyText, button, displayHeading, dot, errorLine, fieldLabel, outlineButton, textInput } from '../../kit';
import { VaultSetup } from './VaultSetup';
import { VaultUnlock } from './VaultUnlock';

type VaultState = 'loading' | 'no_vault' | 'locked' | 'unlocked';

const loadKeys = async (): Promise<ProviderInfo[]> => {
  try {
    return await vaultListProviders();
  } catch {
    return [];
  }
};

export function ApiKeyManager() {
  const [vault, setVault] = useState<VaultState>('loading');
  const [keys, setKeys] = useState<ProviderInfo[]>([]);
  const [adding, setAdding] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState<string | null>(null);
  // Kept here so the form opens again with the provider last chosen.
  const [choice, setChoice] = useState<string>(KEY_PROVIDER_CHOICES[0]);

  const reload = async () => setKeys(await loadKeys());
  const opened = () => {
    setVault('unlocked');
    void reload();
  };

  useEffect(() => {
    void (async () => {
      if (!(await vaultExists())) return setVault('no_vault');
      if (!(await vaultIsUnlocked())) return setVault('locked');
      opened();
    })();
  }, []);

  const lock = async () => {
    await vaultLock();
    setVault('locked');
    setKeys([]);
  };

  const remove = async (provider: string) => {
    try {
      await vaultDeleteKey(provider);
      setConfirmingDelete(null);
      await reload();
    } catch {
      // The confirmation stays open, so the user can try again or cancel.
    }
  };

  if (vault === 'loading') return <p style={bodyText(13, PALETTE.inkSoft)}>Loading vault...</p>;
  if (vault === 'no_vault') return <VaultSetup onCreated={opened} />;
  if (vault === 'locked') return <VaultUnlock onUnlocked={opened} />;

  return (
    <div data-vault="unlocked" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <h2 style={displayHeading(12)}>API Keys</h2>
        <button type="button" style={outlineButton()} onClick={() => void lock()}>
          Lock Vault
        </button>
      </div>
      {keys.length === 0 && !adding && (
        <p style={bodyText(13, PALETTE.inkSoft)}>No API keys stored yet. Add one to get started.</p>
      )}
      {keys.map((k) => (
        <KeyRow
          key={k.provider}
          info={k}
          confirming={confirmingDelete === k.provider}
          onDelete={() => setConfirmingDelete(k.provider)}
          onConfirm={() => void remove(k.provider)}
          onCancel={() => setConfirmingDelete(null)}
        />
      ))}
      <hr style={{ border: 'none', borderTop: `1px solid ${PALETTE.wood}`, width: '100%', margin: 0 }} />
      {adding ? (
        <AddKeyForm choice={choice} onChoice={setChoice} onSaved={() => void reload()} onClose={() => setAdding(false)} />
      ) : (
        <button type="button" style={outlineButton(PALETTE.ink)} onClick={() => setAdding(true)}>
          + Add API Key
        </button>
      )}
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={dot(8, PALETTE.forest)} />
        <span style={bodyText(12, PALETTE.forest)}>Vault is unlocked</span>
      </div>
    </div>
  );
}

interface KeyRowProps {
  info: ProviderInfo;
  confirming: boolean;
  onDelete: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}

function KeyRow({ info, confirming, onDelete, onConfirm, onCancel }: KeyRowProps) {
  return (
    <div
      data-key-row={info.provider}
      style={{
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'center',
        gap: 12,
        padding: '8px 10px',
        background: PALETTE.cream,
        border: `1px solid ${PALETTE.wood}`,
        borderRadius: 4,
      }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
        <span style={{ ...bodyText(14), fontWeight: 600, textTransform: 'capitalize' }}>{info.label}</span>
        <span style={bodyText(12, PALETTE.inkSoft)}>{info.provider}</span>
        <span style={bodyText(11, PALETTE.inkSoft)}>Added {formatAddedAt(info.added_at)}</span>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <code style={{ fontFamily: FONTS.terminal, fontSize: 12, color: PALETTE.ink }}>{info.masked_key}</code>
        {confirming ? (
          <>
            <button type="button" style={button(PALETTE.brick)} onClick={onConfirm}>
              Confirm
            </button>
            <button type="button" style={outlineButton()} onClick={onCancel}>
              Cancel
            </button>
          </>
        ) : (
          <button type="button" style={outlineButton(PALETTE.brick)} onClick={onDelete}>
            Delete
          </button>
        )}
      </div>
    </div>
  );
}

interface AddKeyFormProps {
  choice: string;
  onChoice: (choice: string) => void;
  onSaved: () => void;
  onClose: () => void;
}

// Closing unmounts the form, which empties its key, label and error and hides the key again.
function AddKeyForm({ choice, onChoice, onSaved, onClose }: AddKeyFormProps) {
  const [label, setLabel] = useState('');
  const [keyValue, setKeyValue] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    setError(null);
    const refused = keyFormError(keyValue, label);
    if (refused) return setError(refused);
    setSaving(true);
    try {
      await vaultStoreKey(keyProviderName(choice), keyValue, label);
      setKeyValue('');
      setLabel('');
      setShowKey(false);
      onClose();
      onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div data-add-key style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <h3 style={displayHeading(10)}>Add API Key</h3>
      <label>
        <span style={fieldLabel}>Provider</span>
        <select style={textInput} value={choice} onChange={(e) => onChoice(e.target.value)}>
          {KEY_PROVIDER_CHOICES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </label>
      {keyProviderName(choice) === OLLAMA ? (
        // Ollama runs on this machine: asking for a key would stop a user who has none.
        <p role="note" style={bodyText(13, PALETTE.inkSoft)}>
          Ollama runs on this machine and needs no API key. Choose Ollama and type its model when you hire an agent.
        </p>
      ) : (
        <KeyFields choice={choice} label={label} setLabel={setLabel} keyValue={keyValue} setKeyValue={setKeyValue} showKey={showKey} setShowKey={setShowKey} />
      )}
      {error && (
        <p role="alert" style={errorLine}>
          {error}
        </p>
      )}
      <div style={{ display: 'flex', gap: 8 }}>
        {keyProviderName(choice) !== OLLAMA && (
          <button type="button" style={button(PALETTE.forest, PALETTE.cream, saving)} disabled={saving} onClick={() => void save()}>
            {saving ? 'Saving...' : 'Save Key'}
          </button>
        )}
        <button type="button" style={outlineButton()} onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}

interface KeyFieldsProps {
  choice: string;
  label: string;
  setLabel: (label: string) => void;
  keyValue: string;
  setKeyValue: (key: string) => void;
  showKey: boolean;
  setShowKey: (show: boolean) => void;
}

function KeyFields({ choice, label, setLabel, keyValue, setKeyValue, showKey, setShowKey }: KeyFieldsProps) {
  return (
    <>
      <label>
        <span style={fieldLabel}>Label</span>
        <input style={textInput} placeholder="My Anthropic Key" value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <label>
        <span style={fieldLabel}>API Key</span>
        <span style={{ display: 'flex', gap: 6 }}>
          <input
            type={showKey ? 'text' : 'password'}
            style={{ ...textInput, fontFamily: FONTS.terminal }}
            placeholder={keyPlaceholder(choice)}
            value={keyValue}
            autoComplete="off"
            onChange={(e) => setKeyValue(e.target.value)}
          />
          <button type="button" style={outlineButton()} onClick={() => setShowKey(!showKey)}>
            {showKey ? 'Hide' : 'Show'}
          </button>
        </span>
      </label>
    </>
  );
}
