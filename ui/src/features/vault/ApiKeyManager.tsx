import { useEffect, useRef, useState } from 'react';
import {
  vaultDeleteKey,
  vaultExists,
  vaultIsUnlocked,
  vaultListProviders,
  vaultLock,
  vaultStoreKey,
} from '../../host/commands';
import type { ProviderInfo } from '../../host/hostTypes';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { KEY_PROVIDER_CHOICES, keyPlaceholder, keyProviderName, OLLAMA, providerName } from './catalogue';
import { formatAddedAt, keyFormError } from './forms';
import { Button, Card, Divider, Field, Heading, MONO, Notice, Select, Text, TextInput, dot } from '../../kit';
import { VaultSetup } from './VaultSetup';
import { VaultUnlock } from './VaultUnlock';
import { announceVaultChange, onVaultChange } from './vaultChanges';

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

  // Who this list is, in the word it gives of its own changes.
  const me = useRef({});
  // Every change of the vault made here ends in a reload of the list (or a lock).
  const reload = async () => {
    setKeys(await loadKeys());
    announceVaultChange(me.current);
  };
  const opened = () => {
    setVault('unlocked');
    void reload();
  };
  const look = async () => {
    if (!(await vaultExists())) return setVault('no_vault');
    if (!(await vaultIsUnlocked())) {
      setKeys([]);
      return setVault('locked');
    }
    opened();
  };

  useEffect(() => {
    void look();
    return onVaultChange((from) => {
      if (from !== me.current) void look();
    });
  }, []);

  const lock = async () => {
    await vaultLock();
    setVault('locked');
    setKeys([]);
    announceVaultChange(me.current);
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

  if (vault === 'loading')
    return (
      <Text size={13} colour={PALETTE.inkSoft}>
        Loading vault...
      </Text>
    );
  if (vault === 'no_vault') return <VaultSetup onCreated={opened} />;
  if (vault === 'locked') return <VaultUnlock onUnlocked={opened} />;

  return (
    <div data-vault="unlocked" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <Heading>API Keys</Heading>
        <Button variant="outline" onClick={() => void lock()}>
          Lock Vault
        </Button>
      </div>
      {keys.length === 0 && !adding && (
        <Text size={13} colour={PALETTE.inkSoft}>
          No API keys stored yet. Add one to get started.
        </Text>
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
      <Divider />
      {adding ? (
        <AddKeyForm choice={choice} onChoice={setChoice} onSaved={() => void reload()} onClose={() => setAdding(false)} />
      ) : (
        <Button variant="outline" colour={PALETTE.ink} onClick={() => setAdding(true)}>
          + Add API Key
        </Button>
      )}
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={dot(8, PALETTE.forest)} />
        <Text as="span" size={12} colour={PALETTE.forest}>
          Vault is unlocked
        </Text>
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
    <Card
      data-key-row={info.provider}
      padding="8px 10px"
      style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 12, background: PALETTE.cream, borderRadius: 4 }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
        <Text as="span" style={{ fontWeight: 600, textTransform: 'capitalize' }}>
          {info.label}
        </Text>
        <Text as="span" size={12} colour={PALETTE.inkSoft}>
          {providerName(info.provider)}
        </Text>
        <Text as="span" size={11} colour={PALETTE.inkSoft}>
          Added {formatAddedAt(info.added_at)}
        </Text>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <code style={{ ...MONO, fontSize: 12, color: PALETTE.ink }}>{info.masked_key}</code>
        {confirming ? (
          <>
            <Button colour={PALETTE.brick} onClick={onConfirm}>
              Confirm
            </Button>
            <Button variant="outline" onClick={onCancel}>
              Cancel
            </Button>
          </>
        ) : (
          <Button variant="outline" colour={PALETTE.brick} onClick={onDelete}>
            Delete
          </Button>
        )}
      </div>
    </Card>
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
      <Heading level={3} size={10}>
        Add API Key
      </Heading>
      <Field label="Provider">
        <Select value={choice} onChange={(e) => onChoice(e.target.value)} options={KEY_PROVIDER_CHOICES} />
      </Field>
      {keyProviderName(choice) === OLLAMA ? (
        // Ollama runs on this machine: asking for a key would stop a user who has none.
        <Text role="note" size={13} colour={PALETTE.inkSoft}>
          Ollama runs on this machine and needs no API key. Choose Ollama and type its model when you hire an agent.
        </Text>
      ) : (
        <KeyFields choice={choice} label={label} setLabel={setLabel} keyValue={keyValue} setKeyValue={setKeyValue} showKey={showKey} setShowKey={setShowKey} />
      )}
      {error && <Notice kind="line">{error}</Notice>}
      <div style={{ display: 'flex', gap: 8 }}>
        {keyProviderName(choice) !== OLLAMA && (
          <Button disabled={saving} onClick={() => void save()}>
            {saving ? 'Saving...' : 'Save Key'}
          </Button>
        )}
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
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
      <Field label="Label">
        <TextInput placeholder="My Anthropic Key" value={label} onChange={(e) => setLabel(e.target.value)} />
      </Field>
      <Field label="API Key">
        <span style={{ display: 'flex', gap: 6 }}>
          <TextInput
            type={showKey ? 'text' : 'password'}
            style={MONO}
            placeholder={keyPlaceholder(choice)}
            value={keyValue}
            autoComplete="off"
            onChange={(e) => setKeyValue(e.target.value)}
          />
          <Button variant="outline" onClick={() => setShowKey(!showKey)}>
            {showKey ? 'Hide' : 'Show'}
          </Button>
        </span>
      </Field>
    </>
  );
}
