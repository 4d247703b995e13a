// The bar across the window: the word mark and the office's figures for today.

import { Fragment, type CSSProperties } from 'react';
import { formatTokensShort } from '../../util/format';
import { formatTopBarDate } from '../panel/format';
import { officeTotals } from '../panel/roster';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { Text } from '../../kit';

// A strip along an edge of the window (the bars, the sidebar, the banner): it keeps its size
// while the page takes what is left, and lays out its own content.
export const edgeStrip = (size: { width: number } | { height: number }, background: string): CSSProperties => ({
  ...size,
  flexShrink: 0,
  display: 'flex',
  background,
});

export function TopBar() {
  // Any change of the store draws the bar again, and the date is read then; no timer runs.
  const agents = useAppStore((s) => s).agents;
  const t = officeTotals(agents.values());
  const items = [
    `Agents: ${t.present}/${t.total}`,
    `Working: ${t.working}`,
    `${formatTokensShort(t.tokens)} tokens`,
    `$${t.cost.toFixed(2)}`,
    formatTopBarDate(new Date()),
  ];
  return (
    <header
      data-panel="top-bar"
      style={{ ...edgeStrip({ height: 48 }, PALETTE.ink), padding: '0 16px', alignItems: 'center', justifyContent: 'space-between' }}
    >
      <span style={{ fontFamily: FONTS.display, fontSize: 12 }}>
        <span style={{ color: PALETTE.cream }}>Quisk</span>
        <span style={{ color: PALETTE.forest }}>On</span>
      </span>
      <Text as="span" data-panel="top-bar-figures" size={13} colour={PALETTE.cream} style={{ display: 'flex', gap: 8 }}>
        {items.map((text, i) => (
          <Fragment key={i}>
            {i > 0 && <span style={{ color: PALETTE.wood }}>|</span>}
            <span>{text}</span>
          </Fragment>
        ))}
      </Text>
    </header>
  );
}
