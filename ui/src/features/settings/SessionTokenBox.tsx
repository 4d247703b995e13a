import { useState } from 'react';
import { maskToken } from './cliAgents';
import { FONTS, PALETTE } from '../../theme';
import { outlineButton } from '../../kit';

// The token stays masked until revealed; copying works either way. It is never logged.
export function SessionTokenBox({ token }: { token: string | null }) {
  const [revealed, setRevealed] = useState(false);
  const box = {
    fontFamily: FONTS.terminal,
    fontSize: 12,
    background: PALETTE.cream,
    border: `1px solid ${PALETTE.wood}`,
    borderRadius: 4,
    padding: '8px 10px',
    wordBreak: 'break-all' as const,
    flex: 1,
    minWidth: 0,
  };
  if (token === null) return <div data-session-token style={box}>Not available in web mode</div>;
  return (
    <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
      <div data-session-token style={box}>
        {revealed ? token : maskToken(token)}
      </div>
      <button type="button" style={outlineButton()} onClick={() => setRevealed(!revealed)}>
        {revealed ? 'Hide' : 'Reveal'}
      </button>
      <button type="button" style={outlineButton()} onClick={() => void navigator.clipboard?.writeText(token).catch(() => {})}>
        Copy
      </button>
    </div>
  );
}
