import { type ReactNode, useState } from 'react';
import { PALETTE } from '../../theme';
import { Button, Card, Heading, Notice } from '../../kit';

// One vault request at a time: `busy` while it runs, and what its failure should read as.
export function useVaultRequest() {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (request: () => Promise<void>, failure: (e: unknown) => string) => {
    setError(null);
    setBusy(true);
    try {
      await request();
    } catch (e) {
      setError(failure(e));
    } finally {
      setBusy(false);
    }
  };
  return { error, setError, busy, run };
}

interface VaultPanelProps {
  heading: string;
  error: string | null;
  busy: boolean;
  action: string;
  busyAction: string;
  onSubmit: () => void;
  children: ReactNode;
}

// The panel both vault forms sit on: their fields, the request's error, and the button that sends it.
export function VaultPanel({ heading, error, busy, action, busyAction, onSubmit, children }: VaultPanelProps) {
  return (
    <Card
      padding={20}
      gap={12}
      style={{ background: PALETTE.cream, border: `2px solid ${PALETTE.wood}`, maxWidth: 448, margin: '0 auto', boxSizing: 'border-box' }}
    >
      <Heading>{heading}</Heading>
      {children}
      {error && <Notice kind="line">{error}</Notice>}
      <Button disabled={busy} onClick={onSubmit}>
        {busy ? busyAction : action}
      </Button>
    </Card>
  );
}
