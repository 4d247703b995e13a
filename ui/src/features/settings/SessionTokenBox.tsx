import { useState } from 'react';
import { maskToken } from './cliAgents';
import { FONTS, PALETTE } from '../../theme';
import { Button, Text, useFlash } from '../../kit';

const BOX = {
  fontFamily: FONTS.terminal,
  fontSize: 12,
  background: PALETTE.cream,
  border: `1px solid ${PALETTE.wood}`,
  borderRadius: 4,
  padding: '8px 10px',
  wordBreak: 'break-all',
  flex: 1,
  minWidth: 0,
} as const;

// The token stays masked until revealed; copying works either way. It is never logged.
export function SessionTokenBox({ token }: { token: string | null }) {
  const [revealed, setRevealed] = useState(false);
  const [copied, flashCopied] = useFlash();
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(token ?? '');
      flashCopied('Token copied');
    } catch {
      flashCopied('Could not copy the token');
    }
  };
  if (token === null) return <div data-session-token style={BOX}>Not available in web mode</div>;
  return (
    <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
      <div data-session-token style={BOX}>
        {revealed ? token : maskToken(token)}
      </div>
      <Button variant="outline" onClick={() => setRevealed(!revealed)}>
        {revealed ? 'Hide' : 'Reveal'}
      </Button>
      <Button variant="outline" onClick={() => void copy()}>
        Copy
      </Button>
      {copied && (
        <Text as="span" role="status" data-token-copied size={12} colour={copied === 'Token copied' ? PALETTE.forest : PALETTE.brick}>
          {copied}
        </Text>
      )}
    </div>
  );
}
