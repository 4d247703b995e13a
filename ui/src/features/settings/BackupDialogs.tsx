import { type CSSProperties, type ReactNode, useState } from 'react';
import { exportPassphraseError, passphraseStrength } from './backup';
import { PALETTE } from '../../theme';
import { bodyText, button, displayHeading, errorBox, fieldLabel, noticeBox, outlineButton, overlay, textInput } from '../../kit';

const STRENGTH_COLOURS = { 'Too short': PALETTE.brick, Okay: PALETTE.gold, Strong: PALETTE.forest } as const;

function Dialog({ title, width, centred = false, children }: { title: string; width: number; centred?: boolean; children: ReactNode }) {
  return (
    <div style={overlay('rgba(44, 36, 22, 0.5)')}>
      <div
        role="dialog"
        aria-label={title}
        style={{
          width: '100%',
          maxWidth: width,
          boxSizing: 'border-box',
          background: PALETTE.parchment,
          border: `2px solid ${PALETTE.bark}`,
          borderRadius: 8,
          padding: 20,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          textAlign: centred ? 'center' : 'left',
        }}
      >
        <h2 style={displayHeading(10)}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

// While a request runs the buttons keep the default cursor and the confirming one dims.
const dialogButtons = (loading: boolean, confirmColour: string): [CSSProperties, CSSProperties] => [
  { ...outlineButton(), cursor: loading ? 'default' : 'pointer' },
  { ...button(confirmColour, PALETTE.cream, loading) },
];

interface ExportProps {
  onConfirm: (passphrase: string) => void;
  onCancel: () => void;
  loading: boolean;
}

export function ExportBackupDialog({ onConfirm, onCancel, loading }: ExportProps) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    const refused = exportPassphraseError(passphrase, confirmation);
    setError(refused);
    if (!refused) onConfirm(passphrase);
  };
  const strength = passphraseStrength(passphrase);
  const [cancelStyle, confirmStyle] = dialogButtons(loading, PALETTE.forest);
  return (
    <Dialog title="EXPORT BACKUP" width={400}>
      <p style={bodyText(13)}>Choose a passphrase to encrypt your backup. You will need this to restore.</p>
      {error && (
        <p role="alert" style={errorBox}>
          {error}
        </p>
      )}
      <label>
        <span style={fieldLabel}>Backup passphrase</span>
        <input
          type="password"
          style={textInput}
          placeholder="Enter passphrase (8+ characters)"
          value={passphrase}
          disabled={loading}
          onChange={(e) => setPassphrase(e.target.value)}
        />
      </label>
      {passphrase !== '' && (
        <span data-strength style={bodyText(12, STRENGTH_COLOURS[strength])}>
          {strength}
        </span>
      )}
      <label>
        <span style={fieldLabel}>Confirm passphrase</span>
        <input
          type="password"
          style={textInput}
          placeholder="Confirm passphrase"
          value={confirmation}
          disabled={loading}
          onChange={(e) => setConfirmation(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !loading && confirm()}
        />
      </label>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" style={cancelStyle} disabled={loading} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" style={confirmStyle} disabled={loading} onClick={confirm}>
          {loading ? 'Creating Backup...' : 'Create Backup'}
        </button>
      </div>
    </Dialog>
  );
}

interface RestoreProps {
  onConfirm: (passphrase: string) => void;
  onCancel: () => void;
  loading: boolean;
  fileName?: string;
  // A failed restore, shown in the dialog that stays open.
  failure?: string | null;
}

export function RestoreBackupDialog({ onConfirm, onCancel, loading, fileName, failure }: RestoreProps) {
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    if (passphrase === '') return setError('Please enter the backup passphrase');
    setError(null);
    onConfirm(passphrase);
  };
  const shown = error ?? failure;
  const [cancelStyle, confirmStyle] = dialogButtons(loading, PALETTE.brick);
  return (
    <Dialog title="RESTORE BACKUP" width={400}>
      <p style={bodyText(13)}>
        {fileName ? `Enter the passphrase for "${fileName}"` : 'Enter the passphrase used when this backup was created.'}
      </p>
      {shown && (
        <p role="alert" style={errorBox}>
          {shown}
        </p>
      )}
      <label>
        <span style={fieldLabel}>Backup passphrase</span>
        <input
          type="password"
          style={textInput}
          placeholder="Enter backup passphrase"
          value={passphrase}
          disabled={loading}
          onChange={(e) => setPassphrase(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !loading && confirm()}
        />
      </label>
      <p style={noticeBox(PALETTE.gold)}>This will overwrite all current data. A restart will be required.</p>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" style={cancelStyle} disabled={loading} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" style={confirmStyle} disabled={loading} onClick={confirm}>
          {loading ? 'Restoring...' : 'Restore'}
        </button>
      </div>
    </Dialog>
  );
}

export function RestoreCompleteDialog({ onConfirm }: { onConfirm: () => void }) {
  return (
    <Dialog title="RESTORE COMPLETE" width={380} centred>
      <p style={bodyText(13)}>Your data has been restored successfully. Please restart the app to load the restored data.</p>
      <button type="button" style={{ ...button(PALETTE.forest), alignSelf: 'center' }} onClick={onConfirm}>
        OK
      </button>
    </Dialog>
  );
}
